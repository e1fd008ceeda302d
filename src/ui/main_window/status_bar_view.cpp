/*
 * Builds the main window's status strip and keeps it in step with the broadcaster state. Change
 * signals end in scheduleRefresh(), which queues one refresh(); that reads the state afresh, has
 * presentStatusBar() turn it into texts and symbols, and writes these to the child widgets.
 * Colours take a second path: applyColours() sets them at the end of construction and again on a
 * palette or style change, whatever the items show at that moment.
 */
#include "ui/main_window/status_bar_view.h"

#include "broadcast/broadcaster_state.h"
#include "streaming/network_monitor.h"
#include "streaming/stream_health_model.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/main_window/status_dot.h"
#include "ui/view_models/destination_list_observer.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

using Role = Theme::FontRole;

constexpr int kItemSpacing = 12;
constexpr int kStatusSpacing = 4;
constexpr int kSmallSpacing = 3;
constexpr int kDot = 6;
constexpr int kBadgePaddingX = 6;
constexpr int kBadgePaddingY = 2;
constexpr qreal kBadgeFillOpacity = 0.15;
} // namespace

/// The codec names on a faint capsule, on one line, cut with "…" when the strip is too narrow.
class CodecBadge final : public QWidget
{
public:
    explicit CodecBadge(QWidget* parent) : QWidget(parent)
    {
        // The two size hints and paintEvent() all measure with font(), so the font has to be set
        // on the widget itself; setting it on the painter alone would make the measured and drawn
        // widths differ.
        setFont(Theme::font(Role::caption2));
        // Preferred lets the row squeeze the badge below its size hint, down to minimumSizeHint();
        // the height stays fixed.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void setText(const QString& text)
    {
        // refresh() passes the text every time, so an unchanged one must not cost a new layout. On
        // a change both calls are needed: updateGeometry() because the size hint depends on the
        // text, update() because a text of equal width would leave the size, and so the picture,
        // as it was.
        if (text != m_text) {
            m_text = text;
            updateGeometry();
            update();
        }
    }
    QString text() const { return m_text; }

    QSize sizeHint() const override
    {
        // The exact width, rounded up: a whole-pixel width can fall short of the text by a
        // fraction, and the text would then be cut.
        const QFontMetricsF metrics(font());
        // A text 40.3 pixels wide gives 41 + 2 * 6 = 53.
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))) + 2 * kBadgePaddingX,
                QFontMetrics(font()).height() + 2 * kBadgePaddingY};
    }
    QSize minimumSizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Room for the ellipsis alone, so that a long codec list does not set the least width of
        // the window.
        return {metrics.horizontalAdvance(u"\u2026"_s) + 2 * kBadgePaddingX,
                metrics.height() + 2 * kBadgePaddingY};
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor secondary = Theme::color(ThemeColor::secondaryLabel, palette());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withOpacity(secondary, kBadgeFillOpacity));
        // Half the height as radius makes the ends semicircles: 16 pixels high gives 8.
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        const QRect textBox = rect().adjusted(kBadgePaddingX, 0, -kBadgePaddingX, 0);
        // Cut to the width left inside the padding: a badge 53 pixels wide has 41 for its text.
        const QString shown =
            QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, textBox.width());
        painter.setPen(secondary);
        painter.drawText(textBox, Qt::AlignCenter, shown);
    }

private:
    QString m_text;
};

StatusBarView::StatusBarView(broadcast::BroadcasterState& state, QWidget* parent)
    : QWidget(parent), m_state(state)
{
    auto* row = makeRow(this, kItemSpacing);
    const QFont caption2 = Theme::font(Role::caption2);

    m_status = new QWidget(this);
    auto* statusRow = makeRow(m_status, kStatusSpacing);
    m_statusDot = new StatusDot(kDot, ThemeColor::grey, m_status);
    m_statusText = makePlainLabel(caption2, m_status);
    statusRow->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_statusText, 0, Qt::AlignVCenter);

    m_recording = new QWidget(this);
    auto* recordingRow = makeRow(m_recording, kSmallSpacing);
    m_recordingText = makePlainLabel(Theme::font(Role::caption2, QFont::DemiBold), m_recording);
    recordingRow->addWidget(new StatusDot(kDot, ThemeColor::red, m_recording), 0, Qt::AlignVCenter);
    recordingRow->addWidget(m_recordingText, 0, Qt::AlignVCenter);

    m_listeners = makeItem(true);
    m_bitrate = makeItem(false);
    m_network = makeItem(true);
    m_codecs = new CodecBadge(this);

    row->addWidget(m_status, 0, Qt::AlignVCenter);
    // Takes the spare width, so the connection state stays at the left and the items after it
    // gather at the right.
    row->addStretch(1);
    row->addWidget(m_recording, 0, Qt::AlignVCenter);
    row->addWidget(m_listeners.box, 0, Qt::AlignVCenter);
    row->addWidget(m_bitrate.box, 0, Qt::AlignVCenter);
    row->addWidget(m_network.box, 0, Qt::AlignVCenter);
    row->addWidget(m_codecs, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    using State = broadcast::BroadcasterState;
    // The braced list needs one common type, so a signal added here must have the same signature
    // as the others; one with other parameters needs its own connect().
    for (auto signal : {&State::connectionStatusChanged,
                        &State::isStreamingChanged,
                        &State::isRecordingChanged,
                        &State::listenerCountChanged}) {
        connect(&m_state, signal, this, &StatusBarView::scheduleRefresh);
    }
    auto* destinations = new DestinationListObserver(m_state, this);
    connect(destinations, &DestinationListObserver::changed, this, &StatusBarView::scheduleRefresh);
    connect(&m_state.streamHealthModel(),
            &streaming::StreamHealthModel::currentBitrateChanged,
            this,
            &StatusBarView::scheduleRefresh);
    const streaming::NetworkMonitor* network = &m_state.networkMonitor();
    connect(network,
            &streaming::NetworkMonitor::isConnectedChanged,
            this,
            &StatusBarView::scheduleRefresh);
    connect(network,
            &streaming::NetworkMonitor::connectionTypeChanged,
            this,
            &StatusBarView::scheduleRefresh);

    m_recording->setVisible(false);
    // Called directly, not queued, so that the widgets and presentation() are filled when the
    // constructor returns. It sets no text colours, hence the applyColours() after it.
    refresh();
    applyColours();
}

// Builds one item, hidden until showItem() has a value for it. The returned struct holds plain
// pointers: the view owns the box, and the box owns its labels. Without an icon, `icon` stays
// null, which showItem() and renderIcon() check.
StatusBarView::Item StatusBarView::makeItem(bool withIcon)
{
    Item item;
    item.box = new QWidget(this);
    auto* row = makeRow(item.box, kSmallSpacing);
    const QFont caption2 = Theme::font(Role::caption2);
    if (withIcon) {
        item.icon = new QLabel(item.box);
        // A square as high as a line of the text, so the icon follows the font size.
        const int size = QFontMetrics(caption2).height();
        item.icon->setFixedSize(size, size);
        item.icon->setAlignment(Qt::AlignCenter);
        row->addWidget(item.icon, 0, Qt::AlignVCenter);
    }
    item.text = makePlainLabel(caption2, item.box);
    row->addWidget(item.text, 0, Qt::AlignVCenter);
    item.box->setVisible(false);
    return item;
}

// The first call sets the flag and posts a refresh; further calls return until it has run. Three
// signals in a row thus post one refresh, which sees the state after all three.
void StatusBarView::scheduleRefresh()
{
    if (m_refreshQueued) {
        return;
    }
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, &StatusBarView::refresh, Qt::QueuedConnection);
}

void StatusBarView::refresh()
{
    // Cleared before the state is read, so that a change signalled during the refresh queues
    // another one.
    m_refreshQueued = false;
    const StatusBarPresentation next = presentStatusBar(statusBarInputs(m_state));
    m_statusDot->setColour(next.statusColour);
    m_statusText->setText(next.statusText);
    m_status->setAccessibleName(next.statusAccessibleLabel);

    m_recording->setVisible(next.recording.has_value());
    if (next.recording) {
        m_recordingText->setText(next.recording->text);
        m_recording->setAccessibleName(next.recording->accessibleLabel);
    }
    showItem(m_listeners, next.listeners);
    showItem(m_bitrate, next.bitrate);
    showItem(m_network, next.network);
    m_codecs->setText(next.codecs.text);
    m_codecs->setAccessibleName(next.codecs.accessibleLabel);
    // The badge may be cut, so the tooltip carries the whole text.
    m_codecs->setToolTip(next.codecs.text);
    m_shown = next;
}

// Without a value the box is hidden, but its text and symbol are kept. The kept pixmap stays right
// for a later showing, since applyColours() redraws hidden items too.
void StatusBarView::showItem(Item& item, const std::optional<StatusBarItem>& shown)
{
    item.box->setVisible(shown.has_value());
    if (!shown) {
        return;
    }
    item.text->setText(shown->text);
    item.box->setAccessibleName(shown->accessibleLabel);
    // Draws the pixmap again only for a new symbol; a change of colour comes through
    // applyColours().
    if (item.icon != nullptr && shown->iconSymbol != item.symbol) {
        item.symbol = shown->iconSymbol;
        renderIcon(item);
    }
}

void StatusBarView::renderIcon(const Item& item)
{
    // An item that has never been shown has no symbol yet, and applyColours() still asks for its
    // icon.
    if (item.icon == nullptr || item.symbol.isEmpty()) {
        return;
    }
    // Four fifths of the label in whole pixels: 14 gives 56 / 5 = 11. The lower bound keeps a tiny
    // font from giving an empty pixmap.
    const int size = std::max(1, item.icon->height() * 4 / 5);
    item.icon->setPixmap(IconProvider::pixmap(item.symbol,
                                              {size, size},
                                              Theme::color(ThemeColor::secondaryLabel, palette()),
                                              item.icon->devicePixelRatioF()));
}

// Renews what was coloured once and does not follow the palette by itself: label colours and
// pixmaps. The dots and the badge look up their colour while painting, so they are not recoloured
// here.
void StatusBarView::applyColours()
{
    const QPalette& colours = palette();
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    setTextColour(m_statusText, secondary);
    setTextColour(m_recordingText, Theme::textColor(ThemeColor::red, colours));
    for (Item* item : {&m_listeners, &m_bitrate, &m_network}) {
        setTextColour(item->text, secondary);
    }
    renderIcon(m_listeners);
    renderIcon(m_network);
    m_codecs->update();
}

void StatusBarView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColours();
    }
}

} // namespace zelvor::ui
