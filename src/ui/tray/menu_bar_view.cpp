/*
 * Builds the tray panel once, as a column of header, body and footer, then keeps it current by
 * copying the model's presentation into the existing widgets. General model changes are gathered
 * into one queued refresh, level changes refresh at once, and both are ignored while the panel is
 * hidden; popUp() and showEvent() catch up on what was missed. m_shown holds the presentation last
 * applied, which lets refresh() skip needless work and gives applyColours() its state when the
 * palette changes. As a window, the panel also follows its content's size through fitContent().
 */
#include "ui/tray/menu_bar_view.h"

#include "ui/kit/card.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/switch.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/main_window/broadcast_button.h"
#include "ui/main_window/status_dot.h"
#include "ui/meters/meter_parts.h"
#include "ui/tray/compact_meter_bar_view.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

using Role = Theme::FontRole;

constexpr int kHeaderPaddingX = 14;
constexpr int kHeaderPaddingTop = 14;
constexpr int kHeaderPaddingBottom = 10;
constexpr int kHeaderSpacing = 8;
constexpr int kDotDiameter = 10;
// Added outside the dot on each side, so the header's layout has to subtract it again where it
// measures from the dot itself.
constexpr int kGlowRadius = 4;
constexpr qreal kGlowOpacity = 0.6;
constexpr int kBadgePaddingX = 8;
constexpr int kBadgePaddingY = 3;
constexpr qreal kBadgeFillOpacity = 0.15;

constexpr int kBodyPaddingX = 14;
constexpr int kBodyPaddingY = 12;
constexpr int kBodySpacing = 12;
constexpr int kInfoSpacing = 6;
constexpr int kInfoRowSpacing = 12;
constexpr int kListenerSpacing = 4;
constexpr int kInfoBadgeSpacing = 3;
constexpr int kRowSpacing = 6;
constexpr int kRowDot = 6;

constexpr int kBoxPadding = 8;
constexpr int kBoxRadius = 6;
constexpr int kMeterSpacing = 4;
constexpr int kOnAirSpacing = 2;

constexpr int kControlsSpacing = 8;
constexpr int kMicSpacing = 4;

constexpr int kFooterPaddingX = 14;
constexpr int kFooterPaddingY = 10;
constexpr int kFooterItemSpacing = 4;

} // namespace

// ---- Header parts -------------------------------------------------------------------------

/// The header's status dot, with a soft glow in its colour while live. The title beside it says
/// the same in words, so it has no accessible name of its own.
class GlowDot final : public QWidget
{
public:
    explicit GlowDot(QWidget* parent) : QWidget(parent)
    {
        // The widget is larger than the dot so that the glow isn't clipped: 10 + 2 * 4 = 18 pixels
        // a side, with or without the glow.
        setFixedSize(kDotDiameter + 2 * kGlowRadius, kDotDiameter + 2 * kGlowRadius);
    }

    // Repaints only on a real change, since refresh() calls this whenever any other part of the
    // presentation differs, levels included.
    void setDot(ThemeColor colour, bool glow)
    {
        if (colour != m_colour || glow != m_glow) {
            m_colour = colour;
            m_glow = glow;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QColor colour = Theme::color(m_colour, palette());
        const QPointF centre = QRectF(rect()).center();
        if (m_glow) {
            const qreal outer = kDotDiameter / 2.0 + kGlowRadius;
            QRadialGradient glow(centre, outer);
            glow.setColorAt(0.0, Theme::withOpacity(colour, kGlowOpacity));
            // The gradient runs over a radius of 5 + 4 = 9, so this stop lies at 5 / 9, about
            // 0.56, which is the dot's rim. The glow keeps its full strength up to there and fades
            // to nothing over the last 4 pixels.
            glow.setColorAt((kDotDiameter / 2.0) / outer, Theme::withOpacity(colour, kGlowOpacity));
            glow.setColorAt(1.0, Theme::withOpacity(colour, 0.0));
            painter.setBrush(glow);
            painter.drawEllipse(centre, outer, outer);
        }
        painter.setBrush(colour);
        painter.drawEllipse(centre, kDotDiameter / 2.0, kDotDiameter / 2.0);
    }

private:
    ThemeColor m_colour = ThemeColor::grey;
    bool m_glow = false;
};

/// The running time in red on a faint red capsule.
class DurationBadge final : public QWidget
{
public:
    explicit DurationBadge(QWidget* parent) : QWidget(parent)
    {
        setFont(Theme::monospacedDigits(Role::caption));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setText(const QString& text)
    {
        if (text == m_text) {
            return;
        }
        // The digits share one width, so a tick that keeps the number of characters needs no new
        // layout. Going from 4 characters to 5 does, and then the size hint is asked for again.
        const bool resized = text.size() != m_text.size();
        m_text = text;
        setAccessibleName(u"Broadcast time "_s + text);
        if (resized) {
            updateGeometry();
        }
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(m_text) + 2 * kBadgePaddingX,
                metrics.height() + 2 * kBadgePaddingY};
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor red = Theme::color(ThemeColor::red, palette());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withOpacity(red, kBadgeFillOpacity));
        // Half the height as radius turns both ends into semicircles, whatever the font's height.
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        painter.setPen(Theme::textColor(ThemeColor::red, palette()));
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

// ---- Body parts ---------------------------------------------------------------------------

/// One enabled destination while live: its dot, its name and its status.
class PanelDestinationRow final : public QWidget
{
public:
    explicit PanelDestinationRow(QWidget* parent)
        : QWidget(parent), m_dot(new StatusDot(kRowDot, ThemeColor::grey, this)),
          m_name(new ElidedLabel(this)), m_status(new ElidedLabel(this))
    {
        m_name->setFont(Theme::font(Role::caption2));
        m_name->setMaxLines(1);
        // A long status (a server's reply, why an address is refused) is cut with "…" before the
        // name is, rather than pushing the panel wider; its whole text is in the tooltip and the
        // accessible name.
        m_status->setFont(Theme::font(Role::caption2));
        m_status->setMaxLines(1);
        m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Together with the stretch of 1 below, this gives the status the width left over by the
        // dot and the name, and its right alignment keeps it at the panel's edge.
        m_status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* row = makeRow(this, kRowSpacing);
        row->addWidget(m_dot, 0, Qt::AlignVCenter);
        row->addWidget(m_name, 0, Qt::AlignVCenter);
        row->addWidget(m_status, 1, Qt::AlignVCenter);
        // Rows are created during a refresh, long after the panel may last have run its own
        // applyColours(), so each one colours itself here.
        applyColours();
    }

    void setRow(const MenuBarDestinationRow& row)
    {
        m_dot->setColour(row.dotColour);
        m_name->setText(row.name);
        m_status->setText(row.statusText);
        m_status->setToolTip(row.statusText);
        setAccessibleName(row.name + u", "_s + row.statusText);
    }

    // The colour is taken from the palette once and stored in the label, so it has to be set again
    // when the palette changes; MenuBarView::applyColours() does that for the existing rows.
    void applyColours()
    {
        m_status->setTextColor(Theme::textColor(ThemeColor::secondaryLabel, palette()));
    }

private:
    StatusDot* m_dot;
    ElidedLabel* m_name;
    ElidedLabel* m_status;
};

// ---- MenuBarView ----------------------------------------------------------------------------

MenuBarView::MenuBarView(MenuBarPanelViewModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    setMinimumWidth(menu_bar_panel::kMinimumWidth);
    setMaximumWidth(menu_bar_panel::kMaximumWidth);
    setAutoFillBackground(true);
    setWindowTitle(u"Zelvor Broadcaster"_s);

    // The make functions also fill the member pointers that the connections, refresh() and
    // applyColours() use, so they have to run before those.
    auto* column = makeColumn(this, 0);
    column->addWidget(makeHeader());
    column->addWidget(makeDivider(this));
    column->addWidget(makeBody());
    column->addWidget(makeDivider(this));
    column->addWidget(makeFooter());

    // The model is the context object here, so the connection ends with the model as well as with
    // the button.
    connect(
        m_button, &QAbstractButton::clicked, &m_model, [this] { m_model.pressBroadcastButton(); });
    connect(m_micSwitch, &Switch::toggled, &m_model, &MenuBarPanelViewModel::setMicEnabled);
    connect(m_showMainWindow, &QToolButton::clicked, this, [this] {
        // The panel closes before the model acts, so that a popup isn't left open over the main
        // window. Embedded in another window, isWindow() is false and the panel stays where it is.
        if (isWindow()) {
            close();
        }
        m_model.showMainWindow();
    });
    connect(m_quit, &QToolButton::clicked, this, [this] {
        if (isWindow()) {
            close();
        }
        m_model.quit();
    });
    // The two signals take different routes: this one waits for the event loop and merges repeated
    // changes, while the levels below go straight to refresh().
    connect(&m_model, &MenuBarPanelViewModel::changed, this, &MenuBarView::scheduleRefresh);
    connect(&m_model, &MenuBarPanelViewModel::levelsChanged, this, &MenuBarView::refreshLevels);

    // Everything that depends on the state hidden until the first refresh says otherwise.
    m_streamInfo->setVisible(false);
    m_destinationList->setVisible(false);
    m_onAir->setVisible(false);
    m_duration->setVisible(false);
    // refresh() comes first because it fills m_shown, from which applyColours() reads the title's
    // colour and the microphone symbol.
    refresh();
    applyColours();
}

MenuBarView::~MenuBarView() = default;

QWidget* MenuBarView::makeHeader()
{
    auto* header = new QWidget(this);
    auto* row = makeRow(header, kHeaderSpacing);
    // The dot's glow reaches beyond the dot: the padding leaves room for it.
    row->setContentsMargins(
        kHeaderPaddingX - kGlowRadius, kHeaderPaddingTop, kHeaderPaddingX, kHeaderPaddingBottom);
    m_headerDot = new GlowDot(header);
    m_headerTitle = makePlainLabel(Theme::font(Role::headline), header);
    m_duration = new DurationBadge(header);
    row->addWidget(m_headerDot, 0, Qt::AlignVCenter);
    // Takes back the glow margin on the dot's right, so the gap to the title is counted from the
    // dot. The left padding is reduced in the same way: 14 - 4 = 10, and the dot itself starts at
    // 14.
    row->addSpacing(-kGlowRadius);
    row->addWidget(m_headerTitle, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_duration, 0, Qt::AlignVCenter);
    return header;
}

QWidget* MenuBarView::makeBody()
{
    auto* body = new QWidget(this);
    auto* column = makeColumn(body, kBodySpacing);
    column->setContentsMargins(kBodyPaddingX, kBodyPaddingY, kBodyPaddingX, kBodyPaddingY);
    column->addWidget(makeStreamInfo(body));
    column->addWidget(makeMeters(body));
    column->addWidget(makeOnAir(body));
    column->addWidget(makeControls(body));
    return body;
}

QWidget* MenuBarView::makeStreamInfo(QWidget* parent)
{
    m_streamInfo = new QWidget(parent);
    auto* column = makeColumn(m_streamInfo, kInfoSpacing);

    auto* badges = new QWidget(m_streamInfo);
    auto* row = makeRow(badges, kInfoRowSpacing);
    // The labels are passed as references to pointers, so each call fills two members and returns
    // the container that holds them. The symbols stay blank until applyColours() renders them.
    const auto makeBadge = [badges](QLabel*& icon, QLabel*& label, const QFont& textFont) {
        auto* badge = new QWidget(badges);
        auto* badgeRow = makeRow(badge, kInfoBadgeSpacing);
        icon = makeSymbol(Theme::font(Role::caption2), badge);
        label = makePlainLabel(textFont, badge);
        badgeRow->addWidget(icon, 0, Qt::AlignVCenter);
        badgeRow->addWidget(label, 0, Qt::AlignVCenter);
        return badge;
    };
    row->addWidget(makeBadge(m_codecIcon, m_codec, Theme::font(Role::caption)));
    row->addWidget(makeBadge(m_bitrateIcon, m_bitrate, Theme::font(Role::caption)));
    row->addStretch(1);
    QWidget* listeners =
        makeBadge(m_listenerIcon, m_listeners, Theme::monospacedDigits(Role::caption));
    // Replaces the badge's spacing of 3 with 4 for this badge alone. The layout exists by now
    // because makeBadge() has already called makeRow() on it.
    listeners->layout()->setSpacing(kListenerSpacing);
    row->addWidget(listeners);
    column->addWidget(badges);

    m_destinationList = new QWidget(m_streamInfo);
    // Starts empty. showDestinations() fetches this layout back from the widget and casts it to
    // QVBoxLayout, so it must remain a vertical box layout.
    makeColumn(m_destinationList, kInfoSpacing);
    column->addWidget(m_destinationList);
    return m_streamInfo;
}

QWidget* MenuBarView::makeMeters(QWidget* parent)
{
    m_meters = new Card(parent, kBoxRadius);
    // A widget's own margins add to those of its layout. With them at zero, the inset is exactly
    // the padding of 8 set on the column.
    m_meters->setContentsMargins(0, 0, 0, 0);
    auto* column = makeColumn(m_meters, kMeterSpacing);
    column->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
    const QBrush gradient = meterGradient(kLevelGradient, Qt::Horizontal);
    // Creates a bar for each slot of m_meterBars. Their order matters, because refresh() pairs bar
    // i with entry i of the presentation's meters.
    for (auto& bar : m_meterBars) {
        bar = new CompactMeterBarView(m_meters);
        bar->setFillBrush(gradient);
        column->addWidget(bar);
    }
    return m_meters;
}

QWidget* MenuBarView::makeOnAir(QWidget* parent)
{
    m_onAir = new Card(parent, kBoxRadius);
    m_onAir->setContentsMargins(0, 0, 0, 0);
    auto* column = makeColumn(m_onAir, kOnAirSpacing);
    column->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
    m_title = new ElidedLabel(m_onAir);
    m_title->setFont(Theme::font(Role::caption, QFont::Medium));
    m_title->setMaxLines(1);
    m_artist = new ElidedLabel(m_onAir);
    m_artist->setFont(Theme::font(Role::caption2));
    m_artist->setMaxLines(1);
    column->addWidget(m_title);
    column->addWidget(m_artist);
    return m_onAir;
}

QWidget* MenuBarView::makeControls(QWidget* parent)
{
    auto* controls = new QWidget(parent);
    auto* column = makeColumn(controls, kControlsSpacing);
    m_button = new BroadcastButton(BroadcastButton::Size::compact, controls);
    m_button->setObjectName(u"broadcastButton"_s);
    column->addWidget(m_button);

    auto* mic = new QWidget(controls);
    auto* row = makeRow(mic, kMicSpacing);
    const QString help = text(menu_bar_panel::kMicrophoneHelp);
    m_micIcon = makeSymbol(Theme::font(Role::caption), mic);
    m_micText =
        makePlainLabel(Theme::font(Role::caption), mic, text(menu_bar_panel::kMicrophoneText));
    m_micText->setToolTip(help);
    m_micSwitch = new Switch(mic);
    m_micSwitch->setObjectName(u"microphoneSwitch"_s);
    m_micSwitch->setToolTip(help);
    m_micSwitch->setAccessibleName(text(menu_bar_panel::kMicrophoneText));
    m_micText->setBuddy(m_micSwitch);
    row->addWidget(m_micIcon, 0, Qt::AlignVCenter);
    row->addWidget(m_micText, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_micSwitch, 0, Qt::AlignVCenter);
    column->addWidget(mic);
    return controls;
}

QWidget* MenuBarView::makeFooter()
{
    auto* footer = new QWidget(this);
    auto* row = makeRow(footer, kFooterItemSpacing);
    row->setContentsMargins(kFooterPaddingX, kFooterPaddingY, kFooterPaddingX, kFooterPaddingY);
    // The buttons get no icon here: icons are tinted with a palette colour, so applyColours() sets
    // them and can renew them later.
    const auto makeButton =
        [footer](const char16_t* title, const char16_t* help, const QString& name) {
            auto* button = new QToolButton(footer);
            button->setObjectName(name);
            button->setText(text(title));
            button->setToolTip(text(help));
            button->setAccessibleName(text(title));
            button->setAutoRaise(true);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setFont(Theme::font(Role::caption));
            button->setFocusPolicy(Qt::StrongFocus);
            button->setCursor(Qt::PointingHandCursor);
            // Scales the icon with the text, in whole pixels: a font height of 15 gives 15 * 4 / 5
            // = 12.
            const int size = QFontMetrics(button->font()).height() * 4 / 5;
            button->setIconSize({size, size});
            return button;
        };
    m_showMainWindow = makeButton(menu_bar_panel::kShowMainWindowText,
                                  menu_bar_panel::kShowMainWindowHelp,
                                  u"showMainWindowButton"_s);
    m_quit = makeButton(menu_bar_panel::kQuitText, menu_bar_panel::kQuitHelp, u"quitButton"_s);
    row->addWidget(m_showMainWindow);
    row->addStretch(1);
    row->addWidget(m_quit);
    return footer;
}

// Shows the panel as a popup beside the tray icon, or by the cursor when the icon's geometry is
// empty. The steps depend on each other: the content is refreshed first, then the layouts settle,
// then the size is read and placed, and the window is shown last.
void MenuBarView::popUp(const QRect& iconGeometry)
{
    // Qt::Popup holds the bits of Qt::Window, so only the window's type tells a popup from an
    // ordinary window: a popup is undecorated, placed by us rather than the window manager, and
    // closes when the user clicks outside it.
    if (windowType() != Qt::Popup) {
        setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    }
    // Called directly because the panel is usually still hidden at this point, and
    // scheduleRefresh() does nothing for a hidden panel.
    refresh();
    // The layouts take in what the refresh showed and hid before the size is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPoint cursor = QCursor::pos();
    const QScreen* screen = iconGeometry.isEmpty()
                                ? QGuiApplication::screenAt(cursor)
                                : QGuiApplication::screenAt(iconGeometry.center());
    // The point can lie outside all screens, in which case the primary one is used. If there is
    // none either, the placement gets an empty rectangle as its available area.
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    const QRect placed = trayPanelGeometry(iconGeometry, cursor, sizeHint(), available);
    // Remembers which edge must stay put when the content changes size. A panel whose bottom is at
    // 1035 under an icon top of 1040 lies above the icon and grows upward. This is set before
    // show(), because showing can already lead to a layout request and so to fitContent().
    m_growsUpward = !iconGeometry.isEmpty() ? placed.bottom() < iconGeometry.top()
                                            : placed.bottom() < cursor.y();
    setGeometry(placed);
    show();
    raise();
    activateWindow();
    // Puts the keyboard on the broadcast button from the start, so it can be used without a click.
    m_button->setFocus(Qt::PopupFocusReason);
}

// Used by popUp() for the first size and by fitContent() for later ones, so both follow the same
// rule.
QSize MenuBarView::sizeHint() const
{
    // The ideal width, wider only when the content cannot do with less, up to the widest.
    const QLayout* column = layout();
    // The layout's minimum is held between the two constants. If they were 300 and 360, a minimum
    // of 250 would give 300, 330 would stay 330, and 400 would give 360. The ideal width must not
    // exceed the maximum, or the clamp is undefined.
    const int width = std::clamp(
        column->minimumSize().width(), menu_bar_panel::kIdealWidth, menu_bar_panel::kMaximumWidth);
    // Where the height depends on the width, as with wrapping text, it has to be worked out for
    // the width just chosen and not for the layout's preferred one.
    const int height =
        column->hasHeightForWidth() ? column->heightForWidth(width) : column->sizeHint().height();
    return {width, height};
}

bool MenuBarView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // A layout request arrives when a refresh shows, hides or resizes something inside. The panel
    // resizes itself only as a visible window; embedded, its size belongs to the parent's layout.
    if (event->type() == QEvent::LayoutRequest && isWindow() && isVisible()) {
        fitContent();
    }
    return handled;
}

void MenuBarView::fitContent()
{
    // As its content grows or shrinks, a popup keeps its edge beside the icon: the bottom when
    // it sits above the icon, the top otherwise.
    const QSize wanted = sizeHint();
    // Layout requests often leave the size as it was, and then the window isn't touched.
    if (wanted == size()) {
        return;
    }
    const QRect now = geometry();
    QRect placed(now.topLeft(), wanted);
    // With the top at 500 and a height of 300 the bottom is at 799. If the content now wants 340,
    // moving the bottom back to 799 puts the top at 460, and the edge by the icon hasn't moved.
    if (m_growsUpward) {
        placed.moveBottom(now.bottom());
    }
    setGeometry(placed);
}

void MenuBarView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // A thin edge sets the popup apart from whatever lies behind it.
    if (windowType() == Qt::Popup) {
        QPainter painter(this);
        painter.setPen(Theme::color(ThemeColor::separator, palette()));
        // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so
        // without the adjustment the right and bottom lines would fall outside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

// Changes signalled while the panel was hidden were dropped, not stored, so the current state is
// fetched again here.
void MenuBarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void MenuBarView::scheduleRefresh()
{
    // One pending call is enough for a burst of changes, because refresh() reads the model when it
    // runs and so sees the latest state. Ten signals in a row lead to one refresh.
    if (m_refreshQueued || !isVisible()) {
        return;
    }
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, &MenuBarView::refresh, Qt::QueuedConnection);
}

// Skips the queue, so new levels reach the bars in the same call. This also applies any other
// change the model holds by then.
void MenuBarView::refreshLevels()
{
    if (isVisible()) {
        refresh();
    }
}

// Applies the model's current presentation. The old one stays in m_shown until near the end,
// because several steps compare the two.
void MenuBarView::refresh()
{
    // Cleared before the model is read, so a change signalled from here on can queue another
    // refresh.
    m_refreshQueued = false;
    const MenuBarPanelPresentation next = m_model.presentation();
    {
        // The switch moves by itself when clicked: it follows the controller even when nothing
        // else changed.
        const QSignalBlocker quiet(m_micSwitch);
        m_micSwitch->setChecked(next.micEnabled);
    }
    // An empty title in m_shown marks that nothing has been applied yet. The first refresh must
    // then go through even if the presentation equals the default one.
    if (next == m_shown && !m_shown.headerTitle.isEmpty()) {
        return;
    }

    m_headerDot->setDot(next.headerDotColour, next.headerGlow);
    m_headerTitle->setText(next.headerTitle);
    m_headerTitle->setAccessibleName(next.headerAccessibleLabel);
    if (next.headerTitleColour != m_shown.headerTitleColour || m_shown.headerTitle.isEmpty()) {
        setTextColour(m_headerTitle, Theme::textColor(next.headerTitleColour, palette()));
    }
    m_duration->setText(next.durationBadge.value_or(QString()));
    m_duration->setVisible(next.durationBadge.has_value());

    // While this part is hidden its old texts and rows are left alone; they are rewritten in the
    // same refresh that shows it again.
    if (next.showsStreamInfo) {
        m_codec->setText(next.codecText);
        m_bitrate->setText(next.bitrateText);
        m_listeners->setText(next.listenerText);
        showDestinations(next.destinations);
    }
    m_streamInfo->setVisible(next.showsStreamInfo);
    m_destinationList->setVisible(!next.destinations.empty());

    // The loop is bounded by the number of bars, so the presentation must supply at least that
    // many meters. A bar whose values haven't changed returns early from setBar().
    for (std::size_t i = 0; i < m_meterBars.size(); ++i) {
        m_meterBars[i]->setBar(next.meters[i]);
    }
    m_meters->setAccessibleName(next.metersAccessibleLabel);

    if (next.showsOnAir) {
        m_title->setText(next.title.value_or(QString()));
        m_artist->setText(next.artist.value_or(QString()));
    }
    // Title and artist are hidden separately, so a missing one leaves no blank line in the card.
    m_title->setVisible(next.title.has_value());
    m_artist->setVisible(next.artist.has_value());
    m_onAir->setVisible(next.showsOnAir);

    m_button->setPresentation(next.button);
    // Worked out before m_shown is replaced, since afterwards both sides would be equal. Rendering
    // comes after it and reads the new symbol from m_shown.
    const bool micChanged = next.micSymbol != m_shown.micSymbol;
    m_shown = next;
    if (micChanged) {
        renderSymbol(m_micIcon, m_shown.micSymbol, Theme::textColor(ThemeColor::label, palette()));
    }
}

// Matches the number of row widgets to the data and then rewrites them all by position. Going from
// three destinations to one deletes the last two widgets and refills the first, whichever
// destination it showed before.
void MenuBarView::showDestinations(const std::vector<MenuBarDestinationRow>& rows)
{
    auto* column = static_cast<QVBoxLayout*>(m_destinationList->layout());
    while (m_destinations.size() < rows.size()) {
        auto* row = new PanelDestinationRow(m_destinationList);
        column->addWidget(row);
        m_destinations.push_back(row);
    }
    while (m_destinations.size() > rows.size()) {
        // Deleting a widget also takes it out of its parent and its layout, so just the stored
        // pointer is left to drop.
        delete m_destinations.back();
        m_destinations.pop_back();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        m_destinations[i]->setRow(rows[i]);
    }
}

// Sets again the colours and tinted symbols derived from the palette, which don't follow it by
// themselves. It reads m_shown and uses the child widgets unchecked, so it needs both the built
// panel and a first refresh.
void MenuBarView::applyColours()
{
    const QPalette& colours = palette();
    const QColor secondary = Theme::textColor(ThemeColor::secondaryLabel, colours);
    for (QLabel* label : {m_codec, m_bitrate, m_listeners}) {
        setTextColour(label, secondary);
    }
    renderSymbol(m_codecIcon, text(menu_bar_panel::kCodecSymbol), secondary);
    renderSymbol(m_bitrateIcon, text(menu_bar_panel::kBitrateSymbol), secondary);
    renderSymbol(m_listenerIcon, text(menu_bar_panel::kListenerSymbol), secondary);
    for (PanelDestinationRow* row : m_destinations) {
        row->applyColours();
    }
    m_artist->setTextColor(secondary);
    setTextColour(m_headerTitle, Theme::textColor(m_shown.headerTitleColour, colours));
    renderSymbol(m_micIcon, m_shown.micSymbol, Theme::textColor(ThemeColor::label, colours));
    for (QToolButton* button : {m_showMainWindow, m_quit}) {
        setTextColour(button, secondary, QPalette::ButtonText);
    }
    m_showMainWindow->setIcon(
        IconProvider::icon(text(menu_bar_panel::kShowMainWindowSymbol), secondary));
    m_quit->setIcon(IconProvider::icon(text(menu_bar_panel::kQuitSymbol), secondary));
}

void MenuBarView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new style can bring different colours too, so both events lead to the same recolouring.
    // The texts and visibility stay as the last refresh left them.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColours();
    }
}

} // namespace zelvor::ui
