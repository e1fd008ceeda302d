/*
 * Lays out the update block once and then fills it from a value. Changes of the checker, the age
 * timer and the widget's appearing on screen all lead to refresh(), which gathers the checker's
 * state and the present time. showBlock() turns these into a presentation and touches the widgets
 * only when it differs from the one shown. The buttons and the switch call the checker directly
 * and do not alter the block themselves; the result comes back through the checker's signals.
 */
#include "ui/updates/update_section_view.h"

#include "common/clock.h"
#include "desktop/update_checker.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/switch.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <chrono>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;
using namespace std::chrono_literals;

constexpr int kPadding = 12;
constexpr int kSpacing = 12;
constexpr int kHeaderSpacing = 6;
constexpr int kStatusSpacing = 4;
constexpr int kAvailabilitySpacing = 6;
constexpr int kProgressWidth = 64;
constexpr int kProgressHeight = 6;
// While the block is visible its age text can lag behind the clock by up to this long, since the
// passing of time raises no signal of its own.
constexpr auto kAgeRefresh = 30s;

/// A symbol drawn as tall as a line of the font.
int symbolSize(const QFont& font)
{
    return QFontMetrics(font).height();
}

} // namespace

// Members are initialised in the order of their declaration, and m_availability is declared before
// its icon, text and download button, so it already exists when they take it as their parent.
// Moving it below them in the class would hand them an uninitialised pointer.
UpdateSectionView::UpdateSectionView(desktop::UpdateChecker& checker,
                                     const common::Clock& clock,
                                     QWidget* parent)
    : Card(parent), m_checker(checker), m_clock(clock), m_icon(new QLabel(this)),
      m_title(makePlainLabel(Theme::font(Role::headline), this)),
      m_currentVersion(makePlainLabel(Theme::font(Role::body), this)),
      m_lastChecked(makePlainLabel(Theme::font(Role::caption), this)),
      m_progress(new QProgressBar(this)), m_checkNow(new QPushButton(this)),
      m_autoCheckLabel(makePlainLabel(Theme::font(Role::body), this)),
      m_autoCheck(new Switch(this)), m_availability(new QWidget(this)),
      m_availabilityIcon(new QLabel(m_availability)),
      m_availabilityText(makePlainLabel(Theme::font(Role::body), m_availability)),
      m_download(new QPushButton(m_availability))
{
    using namespace update_views;
    // Both icons get a fixed box as tall as a headline line. renderColours() draws each pixmap to
    // the size of its label, so the boxes must be set before the first refresh().
    const int iconSize = symbolSize(Theme::font(Role::headline));
    m_icon->setFixedSize(iconSize, iconSize);
    m_availabilityIcon->setFixedSize(iconSize, iconSize);

    // Busy, without a figure: how long a check takes is not known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(kProgressWidth, kProgressHeight);
    m_progress->setToolTip(text(kCheckingHelp));
    m_progress->setAccessibleName(text(kCheckingHelp));
    m_checkNow->setText(text(kCheckNowText));
    m_checkNow->setFont(Theme::font(Role::caption));
    m_checkNow->setToolTip(text(kCheckNowHelp));
    // In a dialog, an auto-default button that has the focus is pressed by Return; with this off,
    // Return does not start a check by accident.
    m_checkNow->setAutoDefault(false);

    m_autoCheckLabel->setText(text(kAutoCheckText));
    m_autoCheckLabel->setBuddy(m_autoCheck);
    m_autoCheck->setToolTip(text(kAutoCheckHelp));
    m_autoCheck->setAccessibleName(text(kAutoCheckText));

    m_download->setText(text(kDownloadText));
    m_download->setFont(Theme::font(Role::caption));
    m_download->setToolTip(text(kDownloadHelp));
    m_download->setAutoDefault(false);

    setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(kHeaderSpacing);
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(makeDivider(this));

    auto* status = new QHBoxLayout;
    auto* lines = new QVBoxLayout;
    lines->setSpacing(kStatusSpacing);
    lines->addWidget(m_currentVersion);
    lines->addWidget(m_lastChecked);
    status->addLayout(lines);
    status->addStretch(1);
    status->addWidget(m_progress, 0, Qt::AlignVCenter);
    status->addWidget(m_checkNow, 0, Qt::AlignVCenter);
    column->addLayout(status);

    auto* autoCheck = new QHBoxLayout;
    autoCheck->addWidget(m_autoCheckLabel, 0, Qt::AlignVCenter);
    autoCheck->addStretch(1);
    autoCheck->addWidget(m_autoCheck, 0, Qt::AlignVCenter);
    column->addLayout(autoCheck);

    // The divider sits inside this widget together with the offer, so hiding the one widget
    // removes both and leaves no stray line at the foot of the block.
    auto* availability = new QVBoxLayout(m_availability);
    availability->setContentsMargins(0, 0, 0, 0);
    availability->setSpacing(kSpacing);
    availability->addWidget(makeDivider(m_availability));
    QHBoxLayout* offer = makeRow(nullptr, kAvailabilitySpacing);
    offer->addWidget(m_availabilityIcon, 0, Qt::AlignVCenter);
    offer->addWidget(m_availabilityText, 0, Qt::AlignVCenter);
    offer->addStretch(1);
    offer->addWidget(m_download, 0, Qt::AlignVCenter);
    availability->addLayout(offer);
    column->addWidget(m_availability);
    // The height stays at what the content asks for; spare room in the surrounding layout does not
    // stretch the block.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(m_checkNow, &QPushButton::clicked, this, [this] {
        m_checker.checkForUpdates(desktop::UpdateChecker::CheckMode::userInitiated);
    });
    connect(m_autoCheck, &Switch::toggled, this, [this](bool on) {
        m_checker.setAutoCheckOnStartup(on);
    });
    connect(m_download, &QPushButton::clicked, this, [this] { m_checker.downloadUpdate(); });

    using desktop::UpdateChecker;
    // One check can change several of these properties, and each signal runs a full refresh(). The
    // repeats cost little, because showBlock() returns early when the presentation comes out the
    // same.
    connect(&m_checker, &UpdateChecker::updateAvailableChanged, this, &UpdateSectionView::refresh);
    connect(&m_checker, &UpdateChecker::latestVersionChanged, this, &UpdateSectionView::refresh);
    connect(&m_checker, &UpdateChecker::lastCheckedChanged, this, &UpdateSectionView::refresh);
    connect(&m_checker, &UpdateChecker::isCheckingChanged, this, &UpdateSectionView::refresh);
    connect(
        &m_checker, &UpdateChecker::autoCheckOnStartupChanged, this, &UpdateSectionView::refresh);

    // Only the interval is set here; showEvent() starts the timer and hideEvent() stops it, so a
    // hidden block does no periodic work.
    m_ageTimer.setInterval(kAgeRefresh);
    connect(&m_ageTimer, &QTimer::timeout, this, &UpdateSectionView::refresh);
    // Fills the widgets before the first show, so the layout can measure real texts and
    // presentation() has content as soon as the constructor returns.
    refresh();
}

void UpdateSectionView::refresh()
{
    showBlock(updateBlockInputs(m_checker, m_clock.wallNow()));
}

void UpdateSectionView::showBlock(const UpdateBlockInputs& inputs)
{
    const UpdateBlockPresentation next = presentUpdateBlock(inputs);
    // m_everShown is needed beside the comparison: a first presentation equal to the
    // default-constructed m_shown would otherwise be skipped and the widgets left unfilled. After
    // that, if three signals in a row give the same presentation, the first writes it and the
    // other two end here.
    if (m_everShown && next == m_shown) {
        return;
    }
    // Read before m_everShown is set below; afterwards the first showing could no longer be told
    // from later ones.
    const bool firstShowing = !m_everShown;
    m_shown = next;
    m_everShown = true;
    m_title->setText(m_shown.title);
    m_currentVersion->setText(m_shown.currentVersionText);
    m_lastChecked->setText(m_shown.lastCheckedText);
    m_progress->setVisible(m_shown.showsProgress);
    // The focus moves on with the button, rather than to nowhere.
    if (m_shown.showsProgress && m_checkNow->hasFocus()) {
        m_autoCheck->setFocus();
    }
    // The button is hidden only after the focus test above. A hidden widget gives up the focus, so
    // in the other order hasFocus() would be false and the focus would not reach the switch.
    m_checkNow->setVisible(!m_shown.showsProgress);
    {
        // Without the blocker, setChecked() would emit toggled and the checker's own value would
        // be written back to it as if the user had moved the switch. The braces end the blocking
        // right after the call.
        const QSignalBlocker quiet(m_autoCheck);
        m_autoCheck->setChecked(m_shown.autoCheckOnStartup);
    }
    m_availabilityText->setText(m_shown.availabilityText);
    m_availability->setVisible(m_shown.showsAvailability);
    if (firstShowing) {
        renderColours();
    }
}

// Pixmaps and explicitly set text colours do not follow the palette by themselves, so they are
// made again from the current one. The pixel ratio is passed on so that the symbols suit the
// density of the screen.
void UpdateSectionView::renderColours()
{
    const QPalette& colours = palette();
    const qreal ratio = devicePixelRatioF();
    m_icon->setPixmap(IconProvider::pixmap(
        m_shown.symbol, m_icon->size(), Theme::color(m_shown.symbolColour, colours), ratio));
    setTextColour(m_lastChecked, Theme::color(ThemeColor::secondaryLabel, colours));
    const QColor offer = Theme::textColor(m_shown.availabilityColour, colours);
    m_availabilityIcon->setPixmap(
        IconProvider::pixmap(m_shown.availabilitySymbol, m_availabilityIcon->size(), offer, ratio));
    setTextColour(m_availabilityText, offer);
    // The prominent button: filled with the accent colour.
    QPalette filled = m_download->palette();
    filled.setColor(QPalette::Button, Theme::color(ThemeColor::accent, colours));
    filled.setColor(QPalette::ButtonText, Theme::color(ThemeColor::white, colours));
    // The filled palette starts as a copy of the button's own, so roles other than the two set
    // here keep their colours. It is set on the child, so this widget gets no palette change from
    // it and changeEvent() does not loop.
    m_download->setPalette(filled);
}

void UpdateSectionView::showEvent(QShowEvent* event)
{
    Card::showEvent(event);
    // The timer stands still while the block is hidden, so the age may be long out of date; it is
    // brought up to date before the first tick, which comes a whole interval later.
    refresh();
    m_ageTimer.start();
}

void UpdateSectionView::hideEvent(QHideEvent* event)
{
    Card::hideEvent(event);
    m_ageTimer.stop();
}

// A change that arrives before the first showBlock() is left to the base class, as there is no
// presentation yet to take symbols and colours from.
void UpdateSectionView::changeEvent(QEvent* event)
{
    Card::changeEvent(event);
    if (m_everShown &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
        renderColours();
    }
}

} // namespace zelvor::ui
