/*
 * Builds the broadcast panel, from the large button down to the live status row, and keeps it in
 * step with the broadcaster state. Signals from the state and the destination observer queue one
 * refresh(), which computes a presentation of the current state and hands its parts to
 * showBanner(), showDestinations() and showStatus(). Clicks go the other way, to the state, and
 * their handlers touch no widget. Row widgets are reused between refreshes and are added or
 * deleted only when the number of entries changes. Colours are set apart from this, in
 * applyColours().
 */
#include "ui/main_window/stream_control_view.h"

#include "broadcast/broadcaster_state.h"
#include "ui/kit/card.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/main_window/broadcast_button.h"
#include "ui/main_window/status_dot.h"
#include "ui/view_models/destination_list_observer.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

using Role = Theme::FontRole;

constexpr int kPanelSpacing = 16;

constexpr int kBannerPadding = 12;
constexpr int kBannerSpacing = 10;
constexpr qreal kBannerRadius = 8.0;
constexpr qreal kBannerFillOpacity = 0.1;
constexpr qreal kBannerBorderOpacity = 0.3;
constexpr int kBannerHeaderSpacing = 8;
constexpr int kBannerTextSpacing = 2;
constexpr int kFailingBoxPadding = 8;
constexpr int kFailingBoxRadius = 6;
constexpr int kFailingBoxSpacing = 4;
constexpr int kFailingRowSpacing = 6;
constexpr int kFailingDot = 6;
constexpr int kBannerButtonSpacing = 12;
constexpr int kBusySize = 16;

constexpr int kListPaddingX = 8;
constexpr int kListPaddingY = 6;
constexpr int kListSpacing = 6;
constexpr int kListRadius = 8;
constexpr int kRowSpacing = 8;
// Shared by the destination rows and the status row below them, so their dots keep one size.
constexpr int kRowDot = 8;
constexpr int kListenerSpacing = 2;

constexpr int kStatusRowSpacing = 16;
constexpr int kStatusRowPaddingX = 4;
constexpr int kStatusItemSpacing = 4;

} // namespace

// ---- Banner parts -------------------------------------------------------------------------

/// A small spinning arc: work in progress, for as long as it is shown.
class BusyIndicator final : public QWidget
{
public:
    // The timer is both a member and a child. As a member it is destroyed before the base class
    // deletes the remaining children, so it is not deleted twice.
    explicit BusyIndicator(QWidget* parent) : QWidget(parent), m_timer(this)
    {
        setFixedSize(kBusySize, kBusySize);
        m_timer.setInterval(kStepMilliseconds);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Steps of 30 degrees every 50 milliseconds make a full turn in 12 steps, or 600
            // milliseconds. The remainder brings 330 + 30 back to 0.
            m_angle = (m_angle + kStepDegrees) % 360;
            update();
        });
    }

protected:
    // The timer runs only between a show and a hide event. Hiding the banner sends the hide event
    // to its visible children too, so no ticks are spent on an unseen arc. The angle is kept, and
    // the arc goes on from there when shown again.
    void showEvent(QShowEvent* /*event*/) override { m_timer.start(); }
    void hideEvent(QHideEvent* /*event*/) override { m_timer.stop(); }
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = Theme::color(ThemeColor::secondaryLabel, palette());
        // The 2-pixel pen reaches 1 pixel beyond its path, so the path is drawn inside the edge:
        // 16 pixels leave a circle 12 across, 14 with the pen. Without the inset the ring would be
        // clipped.
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        // A faint full ring first, as the track on which the arc is drawn.
        painter.setPen(QPen(Theme::withOpacity(colour, 0.25), 2.0));
        painter.drawEllipse(box);
        QPen arc(colour, 2.0);
        arc.setCapStyle(Qt::RoundCap);
        painter.setPen(arc);
        // Angles in sixteenths of a degree, counter-clockwise from three o'clock.
        painter.drawArc(box, -m_angle * 16, 100 * 16);
    }

private:
    static constexpr int kStepMilliseconds = 50;
    static constexpr int kStepDegrees = 30;
    QTimer m_timer;
    // How far the arc's start has moved clockwise from three o'clock, in degrees, from 0 to 330.
    // paintEvent() negates it because Qt counts counter-clockwise: 30 becomes -480 sixteenths,
    // which is four o'clock.
    int m_angle = 0;
};

/// The reconnection banner's fill and border.
class BannerFrame final : public QWidget
{
public:
    explicit BannerFrame(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor yellow = Theme::color(ThemeColor::yellow, palette());
        // A 1-pixel pen covers half a pixel on each side of its path. The inset of 0.5 below
        // matches this width, so a change to one needs a change to the other.
        painter.setPen(QPen(Theme::withOpacity(yellow, kBannerBorderOpacity), 1.0));
        painter.setBrush(Theme::withOpacity(yellow, kBannerFillOpacity));
        // The border lies inside the edge.
        painter.drawRoundedRect(
            QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kBannerRadius, kBannerRadius);
    }
};

/// One destination in the banner's box: an orange dot, the name, its last error, its attempt.
class FailingDestinationRowView final : public QWidget
{
public:
    explicit FailingDestinationRowView(QWidget* parent)
        : QWidget(parent), m_dot(new StatusDot(kFailingDot, ThemeColor::orange, this)),
          m_name(makePlainLabel(Theme::font(Role::caption2, QFont::Medium), this)),
          m_error(new ElidedLabel(this)),
          m_attempt(makePlainLabel(Theme::font(Role::caption2), this))
    {
        m_error->setFont(Theme::font(Role::caption2));
        m_error->setMaxLines(1);
        m_error->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* row = makeRow(this, kFailingRowSpacing);
        row->addWidget(m_dot, 0, Qt::AlignVCenter);
        row->addWidget(m_name, 0, Qt::AlignVCenter);
        row->addWidget(m_error, 1, Qt::AlignVCenter);
        // Matters when the error is hidden: this stretch then takes the spare width and keeps the
        // attempt at the right edge. With an error shown, its factor of 1 wins over the 0 here.
        row->addStretch(0);
        row->addWidget(m_attempt, 0, Qt::AlignVCenter);
        // Rows are made on demand by showBanner(), often long after the view last ran
        // applyColours(), so each one colours itself at the start.
        applyColours();
    }

    // Sets every part on each call, the absent ones too, because showBanner() reuses a row for
    // another destination; a part left out would keep the former one's text. Hidden parts take no
    // room in the row.
    void setRow(const FailingDestinationRow& row)
    {
        m_name->setText(row.name);
        m_error->setText(row.errorText.value_or(QString()));
        m_error->setVisible(row.errorText.has_value());
        m_attempt->setText(row.attemptText.value_or(QString()));
        m_attempt->setVisible(row.attemptText.has_value());
        // Joins the parts that are present into one accessible name. Name "Main", error "Timed
        // out" and attempt "try 2" give "Main Timed out, try 2"; without an error it is "Main, try
        // 2".
        QString label = row.name;
        if (row.errorText) {
            label += u' ' + *row.errorText;
        }
        if (row.attemptText) {
            label += u", "_s + *row.attemptText;
        }
        setAccessibleName(label);
    }

    // The view calls this on a theme change. The dot is not touched, as it looks up its colour
    // while painting.
    void applyColours()
    {
        m_error->setTextColor(Theme::color(ThemeColor::secondaryLabel, palette()));
        setTextColour(m_attempt, Theme::color(ThemeColor::tertiaryLabel, palette()));
    }

private:
    StatusDot* m_dot;
    QLabel* m_name;
    ElidedLabel* m_error;
    QLabel* m_attempt;
};

/// One enabled destination while live: a status dot, the name, its listeners from one on, and
/// its status text; read out as one element.
class DestinationStatusRowView final : public QWidget
{
public:
    explicit DestinationStatusRowView(QWidget* parent)
        : QWidget(parent), m_dot(new StatusDot(kRowDot, ThemeColor::grey, this)),
          m_name(new ElidedLabel(this)), m_listeners(new QWidget(this)),
          m_listenerIcon(makeSymbol(Theme::font(Role::caption2), m_listeners)),
          m_listenerCount(makePlainLabel(Theme::monospacedDigits(Role::caption2), m_listeners)),
          m_status(new ElidedLabel(this))
    {
        m_name->setFont(Theme::font(Role::caption));
        m_name->setMaxLines(1);
        // A long status (a server's reply, why an address is refused) is cut with "…" rather
        // than widening the window; its whole text is in the tooltip and the accessible name.
        m_status->setFont(Theme::font(Role::caption2));
        m_status->setMaxLines(1);
        m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* listenerRow = makeRow(m_listeners, kListenerSpacing);
        listenerRow->addWidget(m_listenerIcon, 0, Qt::AlignVCenter);
        listenerRow->addWidget(m_listenerCount, 0, Qt::AlignVCenter);
        auto* row = makeRow(this, kRowSpacing);
        row->addWidget(m_dot, 0, Qt::AlignVCenter);
        row->addWidget(m_name, 0, Qt::AlignVCenter);
        // Pushes the listeners and the status to the right edge, whatever the length of the name.
        row->addStretch(1);
        row->addWidget(m_listeners, 0, Qt::AlignVCenter);
        row->addWidget(m_status, 0, Qt::AlignVCenter);
        applyColours();
    }

    // As in the banner's rows, each call must overwrite everything, since a row may have shown
    // another destination before.
    void setRow(const DestinationStatusRow& row)
    {
        m_dot->setColour(row.dotColour);
        m_name->setText(row.name);
        // Without a count, the icon and number go together, and the row closes up.
        m_listeners->setVisible(row.listenerCount.has_value());
        m_listenerCount->setText(row.listenerCount.value_or(QString()));
        m_listeners->setAccessibleName(row.listenerAccessibleLabel);
        m_status->setText(row.statusText);
        m_status->setToolTip(row.statusText);
        setAccessibleName(row.accessibleLabel);
    }

    void applyColours()
    {
        const QColor secondary = Theme::color(ThemeColor::secondaryLabel, palette());
        setTextColour(m_listenerCount, secondary);
        m_status->setTextColor(secondary);
        // The symbol is drawn in the colour given here, so it has to be drawn again when the
        // palette changes.
        renderSymbol(m_listenerIcon, u"person.2"_s, secondary);
    }

private:
    StatusDot* m_dot;
    ElidedLabel* m_name;
    // Must stay declared before the icon and the count: members are initialised in the order of
    // declaration, and those two are created with this widget as parent.
    QWidget* m_listeners;
    QLabel* m_listenerIcon;
    QLabel* m_listenerCount;
    ElidedLabel* m_status;
};

// ---- StreamControlView ----------------------------------------------------------------------

StreamControlView::StreamControlView(broadcast::BroadcasterState& state, QWidget* parent)
    : QWidget(parent), m_state(state),
      m_button(new BroadcastButton(BroadcastButton::Size::large, this))
{
    auto* column = makeColumn(this, kPanelSpacing);
    column->addWidget(m_button);
    // Also creates the retry and cancel buttons, so it has to run before they are connected below.
    column->addWidget(makeBanner());
    column->addWidget(makeDestinationList());
    column->addWidget(makeStatusRow());
    // The height follows the parts that are visible; the panel does not stretch to fill spare
    // space.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(m_button, &QAbstractButton::clicked, this, [this] { pressBroadcastButton(m_state); });
    connect(m_retry, &QPushButton::clicked, this, [this] { m_state.retryConnection(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state.cancelReconnection(); });

    using State = broadcast::BroadcasterState;
    // All entries must share one signature, or the type of the list cannot be deduced.
    for (auto signal : {&State::isStreamingChanged,
                        &State::connectionStatusChanged,
                        &State::reconnectCountdownChanged,
                        &State::listenerCountChanged,
                        &State::streamDurationChanged,
                        &State::selectedSourceChanged}) {
        connect(&m_state, signal, this, &StreamControlView::scheduleRefresh);
    }
    auto* destinations = new DestinationListObserver(m_state, this);
    connect(
        destinations, &DestinationListObserver::changed, this, &StreamControlView::scheduleRefresh);

    // Everything hidden until the first refresh says otherwise.
    m_banner->setVisible(false);
    m_destinationList->setVisible(false);
    m_statusRow->setVisible(false);
    // Run directly, so the panel is right before it is first shown. applyColours() comes last and
    // thereby also covers rows this refresh has made.
    refresh();
    applyColours();
}

StreamControlView::~StreamControlView() = default;

// Creates the banner with its texts still empty; showBanner() fills them before the banner is made
// visible. The order in which parts are added is their order from top to bottom.
QWidget* StreamControlView::makeBanner()
{
    m_banner = new BannerFrame(this);
    auto* column = makeColumn(m_banner, kBannerSpacing);
    column->setContentsMargins(kBannerPadding, kBannerPadding, kBannerPadding, kBannerPadding);

    auto* header = new QWidget(m_banner);
    auto* headerRow = makeRow(header, kBannerHeaderSpacing);
    m_busy = new BusyIndicator(header);
    auto* texts = new QWidget(header);
    auto* textColumn = makeColumn(texts, kBannerTextSpacing);
    m_bannerTitle = makePlainLabel(Theme::font(Role::caption, QFont::Medium), texts);
    m_countdown = makePlainLabel(Theme::font(Role::caption2), texts);
    textColumn->addWidget(m_bannerTitle);
    textColumn->addWidget(m_countdown);
    headerRow->addWidget(m_busy, 0, Qt::AlignVCenter);
    headerRow->addWidget(texts, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    column->addWidget(header);

    m_failingBox = new Card(m_banner, kFailingBoxRadius);
    m_failingBox->setFill(ThemeColor::windowBackground);
    // A widget's own margins add to those of its layout. Clearing them leaves the layout's
    // padding, set just below, as the only one.
    m_failingBox->setContentsMargins(0, 0, 0, 0);
    // Starts empty; showBanner() adds and removes the rows.
    m_failingRows = makeColumn(m_failingBox, kFailingBoxSpacing);
    m_failingRows->setContentsMargins(
        kFailingBoxPadding, kFailingBoxPadding, kFailingBoxPadding, kFailingBoxPadding);
    column->addWidget(m_failingBox);

    auto* buttons = new QWidget(m_banner);
    auto* buttonRow = makeRow(buttons, kBannerButtonSpacing);
    const QFont small = Theme::font(Role::caption);
    m_retry = new QPushButton(buttons);
    m_retry->setFont(small);
    m_cancel = new QPushButton(buttons);
    m_cancel->setFont(small);
    // This stretch and the equal one after the buttons centre the pair.
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_retry);
    buttonRow->addWidget(m_cancel);
    buttonRow->addStretch(1);
    column->addWidget(buttons);
    return m_banner;
}

QWidget* StreamControlView::makeDestinationList()
{
    m_destinationList = new Card(this, kListRadius);
    m_destinationList->setContentsMargins(0, 0, 0, 0);
    // Filled by showDestinations(), one row per entry.
    m_destinationRows = makeColumn(m_destinationList, kListSpacing);
    m_destinationRows->setContentsMargins(
        kListPaddingX, kListPaddingY, kListPaddingX, kListPaddingY);
    return m_destinationList;
}

QWidget* StreamControlView::makeStatusRow()
{
    m_statusRow = new QWidget(this);
    auto* row = makeRow(m_statusRow, kStatusRowSpacing);
    row->setContentsMargins(kStatusRowPaddingX, 0, kStatusRowPaddingX, 0);

    auto* status = new QWidget(m_statusRow);
    auto* statusRow = makeRow(status, kStatusItemSpacing);
    m_statusDot = new StatusDot(kRowDot, ThemeColor::grey, status);
    m_statusText = makePlainLabel(Theme::font(Role::caption), status);
    statusRow->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_statusText, 0, Qt::AlignVCenter);

    // Makes an icon with a text and stores both through the references, so that one call fills two
    // members. It returns the box around them, which showStatus() gives the accessible name for
    // the pair. Digits of equal width keep the row from shifting as the numbers change.
    const auto makeItem = [this](QLabel*& icon, QLabel*& text) {
        auto* item = new QWidget(m_statusRow);
        auto* itemRow = makeRow(item, kStatusItemSpacing);
        icon = makeSymbol(Theme::font(Role::caption2), item);
        text = makePlainLabel(Theme::monospacedDigits(Role::caption), item);
        itemRow->addWidget(icon, 0, Qt::AlignVCenter);
        itemRow->addWidget(text, 0, Qt::AlignVCenter);
        return item;
    };
    m_listenerItem = makeItem(m_listenerIcon, m_listenerCount);
    m_durationItem = makeItem(m_durationIcon, m_duration);

    row->addWidget(status, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_listenerItem, 0, Qt::AlignVCenter);
    row->addWidget(m_durationItem, 0, Qt::AlignVCenter);
    return m_statusRow;
}

// Posts a refresh unless one is already waiting. As it is posted, it does not run inside the
// signal's emission, so rows are not deleted in the middle of the state's own work.
void StreamControlView::scheduleRefresh()
{
    if (m_refreshQueued) {
        return;
    }
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, &StreamControlView::refresh, Qt::QueuedConnection);
}

void StreamControlView::refresh()
{
    // Cleared first: a signal arriving while the refresh runs then queues a new one instead of
    // being dropped.
    m_refreshQueued = false;
    const StreamControlPresentation next = presentStreamControl(streamControlInputs(m_state));
    m_button->setPresentation(next.button);

    // The content is set before the banner is shown, so it does not appear with the texts of an
    // earlier reconnection. Without a banner the old texts stay in the hidden widgets.
    if (next.banner) {
        showBanner(*next.banner);
    }
    m_banner->setVisible(next.banner.has_value());

    // When not live, the rows and the status keep their last content but are hidden below; the
    // next live refresh rewrites them before they show.
    if (next.showsLiveStatus) {
        showDestinations(next.destinations);
        showStatus(next.status);
    }
    m_destinationList->setVisible(next.showsLiveStatus);
    m_statusRow->setVisible(next.showsLiveStatus);
    m_shown = next;
}

void StreamControlView::showBanner(const ReconnectionBannerPresentation& banner)
{
    m_bannerTitle->setText(banner.title);
    m_countdown->setText(banner.countdownText.value_or(QString()));
    m_countdown->setVisible(banner.countdownText.has_value());
    m_retry->setText(banner.retryTitle);
    m_retry->setToolTip(banner.retryHelp);
    m_cancel->setText(banner.cancelTitle);
    m_cancel->setToolTip(banner.cancelHelp);

    // Brings the number of rows to the number of failing destinations by changing the end of the
    // list. A row belongs to a position, not to a destination: if the first of three recovers, the
    // last widget is deleted and the two others are rewritten.
    while (m_failing.size() < banner.failing.size()) {
        auto* row = new FailingDestinationRowView(m_failingBox);
        m_failingRows->addWidget(row);
        m_failing.push_back(row);
    }
    while (m_failing.size() > banner.failing.size()) {
        // Deleting the widget also takes it out of its parent and layout. The pointer has to leave
        // the vector at once, because applyColours() goes through the same vector.
        delete m_failing.back();
        m_failing.pop_back();
    }
    // Both counts are equal from here on, so one index fits both lists.
    for (std::size_t i = 0; i < m_failing.size(); ++i) {
        m_failing[i]->setRow(banner.failing[i]);
    }
    // An empty box would still take up its padding, 8 pixels above and 8 below, as a blank strip.
    m_failingBox->setVisible(!banner.failing.empty());
}

// Matches rows to entries by position, as showBanner() does. An empty list deletes all rows, while
// the visibility of the card around them is left to refresh().
void StreamControlView::showDestinations(const std::vector<DestinationStatusRow>& rows)
{
    while (m_destinations.size() < rows.size()) {
        auto* row = new DestinationStatusRowView(m_destinationList);
        m_destinationRows->addWidget(row);
        m_destinations.push_back(row);
    }
    while (m_destinations.size() > rows.size()) {
        delete m_destinations.back();
        m_destinations.pop_back();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        m_destinations[i]->setRow(rows[i]);
    }
}

void StreamControlView::showStatus(const StreamStatusRow& status)
{
    m_statusDot->setColour(status.dotColour);
    m_statusText->setText(status.statusText);
    m_listenerCount->setText(status.listenerCount);
    // The name goes on the box, so that icon and number are described together.
    m_listenerItem->setAccessibleName(status.listenerAccessibleLabel);
    m_duration->setText(status.duration);
    m_durationItem->setAccessibleName(status.durationAccessibleLabel);
}

// Works on hidden parts as well, so that they have the right colours when a later refresh shows
// them.
void StreamControlView::applyColours()
{
    const QPalette& colours = palette();
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    setTextColour(m_countdown, secondary);
    setTextColour(m_statusText, secondary);
    setTextColour(m_listenerCount, secondary);
    setTextColour(m_duration, secondary);
    renderSymbol(m_listenerIcon, u"person.2"_s, secondary);
    renderSymbol(m_durationIcon, u"clock"_s, secondary);
    // Done here rather than in makeBanner(), so that it is repeated after each palette or style
    // change.
    setProminent(m_retry);
    // The rows do not react to palette changes themselves; the view passes the change on to the
    // rows that exist now.
    for (FailingDestinationRowView* row : m_failing) {
        row->applyColours();
    }
    for (DestinationStatusRowView* row : m_destinations) {
        row->applyColours();
    }
}

void StreamControlView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours given to labels and symbols were worked out from the former palette and have to be
    // set again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColours();
    }
}

} // namespace zelvor::ui
