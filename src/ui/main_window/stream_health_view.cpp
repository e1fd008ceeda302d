/*
 * Builds the live health panel once and from then on changes only texts, colours and pixmaps in
 * it. A change signal from the health model or the network monitor queues a refresh, which makes a
 * new presentation, compares it with the one in m_shown and updates the widgets that differ.
 * Colours and symbols are applied by separate methods that read m_shown and the palette, so a
 * theme change can repeat them without asking the model again. The chart is a widget of its own
 * that turns samples into geometry and paths first and paints from those later.
 */
#include "ui/main_window/stream_health_view.h"

#include "streaming/network_monitor.h"
#include "streaming/stream_health_model.h"
#include "ui/kit/card.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <span>
#include <tuple>
#include <utility>

namespace zelvor::ui {

namespace {

using Role = Theme::FontRole;

constexpr int kPanelPadding = 16;
constexpr int kPanelSpacing = 16;
constexpr int kPanelRadius = 8;
constexpr int kTitleIconSpacing = 6;
constexpr int kBadgeSpacing = 6;
constexpr int kBadgeDotSize = 10;

constexpr int kGridColumns = 2;
constexpr int kGridColumnSpacing = 12;
constexpr int kGridRowSpacing = 10;
constexpr int kMetricPadding = 8;
constexpr int kMetricRadius = 6;
constexpr int kMetricSpacing = 8;
constexpr int kMetricIconFrame = 16;
constexpr int kMetricTextSpacing = 2;

constexpr int kChartSpacing = 6;
constexpr qreal kChartRadius = 4.0;
constexpr int kChartMinimumWidth = 120;
constexpr int kChartPreferredWidth = 300;
constexpr qreal kTargetLineOpacity = 0.4;
constexpr qreal kTargetLabelOpacity = 0.6;
constexpr qreal kHistoryLineWidth = 1.5;
constexpr qreal kAreaTopOpacity = 0.2;
constexpr qreal kAreaBottomOpacity = 0.02;
constexpr qreal kTimeLabelPadding = 4.0;
// The time labels are a point smaller than the target label (7 against 8).
constexpr qreal kTimeLabelScale = 7.0 / 8.0;

constexpr int kStripPadding = 10;
constexpr int kStripRadius = 6;
constexpr int kStripSpacing = 12;
constexpr int kStripTextSpacing = 2;

constexpr qreal kSignalBarWidth = 4.0;
constexpr qreal kSignalBarSpacing = 2.0;
constexpr qreal kSignalBarRadius = 1.0;
constexpr int kSignalBarsHeight = 18; /// A symbol drawn as tall as a line of the font.
int symbolSize(const QFont& font)
{
    return QFontMetrics(font).height();
}

/// A card nested in the panel (the window's background colour, a smaller radius) with a row
/// laid out in it, `padding` from its edges.
///
/// The padding is the row's, not the card's contents margins: a frame that is polished while
/// still smaller than twice its contents margins (as every widget is before its first layout)
/// drops them.
std::pair<Card*, QHBoxLayout*> makeInnerCard(QWidget* parent, int radius, int padding, int spacing)
{
    // The parent owns the card, but the caller still has to add it to a layout; the row comes back
    // with it so that the caller can fill it.
    auto* card = new Card(parent, radius);
    card->setFill(ThemeColor::windowBackground);
    card->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* row = makeRow(card, spacing);
    row->setContentsMargins(padding, padding, padding, padding);
    return {card, row};
}

} // namespace

/// The tier badge's circle.
class TierDot final : public QWidget
{
public:
    explicit TierDot(QWidget* parent) : QWidget(parent)
    {
        // A plain QWidget has no size hint, so the fixed size is what makes the layout reserve
        // room for the circle.
        setFixedSize(kBadgeDotSize, kBadgeDotSize);
    }

    void setColour(const QColor& colour)
    {
        // applyTier() also runs on every palette or style change, often with the colour already
        // shown, and then no repaint is asked for.
        if (colour != m_colour) {
            m_colour = colour;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    // Invalid until the first setColour(); the panel's constructor gets there through
    // applyColours(), before anything can be painted.
    QColor m_colour;
};

/// The four signal bars, rising left to right and standing on the bottom edge.
class SignalBarsView final : public QWidget
{
public:
    explicit SignalBarsView(QWidget* parent) : QWidget(parent)
    {
        // There is one gap fewer than there are bars: four bars take 4 * 4 + 3 * 2 = 22 pixels.
        // The width is rounded up so that a fractional sum would not cut the last bar.
        const qreal width =
            kSignalBarCount * kSignalBarWidth + (kSignalBarCount - 1) * kSignalBarSpacing;
        setFixedSize(qCeil(width), kSignalBarsHeight);
    }

    void setBars(const std::array<SignalBar, kSignalBarCount>& bars)
    {
        // refresh() passes the bars every time without comparing them, so the check for a real
        // change is made here.
        if (bars != m_bars) {
            m_bars = bars;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        qreal x = 0.0;
        for (const SignalBar& bar : m_bars) {
            // The colour is looked up while painting, so the bars follow a new palette through the
            // repaint Qt does anyway, and applyColours() need not know about them.
            painter.setBrush(Theme::withOpacity(Theme::color(bar.colour, palette()), bar.opacity));
            // y grows downwards, so a bar's top is the widget's height less its own: a bar 6 high
            // in the 18 pixel widget starts at y = 12 and ends on the bottom edge.
            const QRectF shape(x, height() - bar.height, kSignalBarWidth, bar.height);
            painter.drawRoundedRect(shape, kSignalBarRadius, kSignalBarRadius);
            x += kSignalBarWidth + kSignalBarSpacing;
        }
    }

private:
    std::array<SignalBar, kSignalBarCount> m_bars{};
};

BitrateChartView::BitrateChartView(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(qRound(kBitrateChartHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Gives paintEvent() and geometry() something consistent to read before the first setData() or
    // resize.
    recompute();
}

void BitrateChartView::setData(const QList<int>& history, int targetBitrate)
{
    if (history == m_history && targetBitrate == m_targetBitrate) {
        return;
    }
    // QList shares its data until one side writes to it, so keeping the history here copies no
    // samples by itself.
    m_history = history;
    m_targetBitrate = targetBitrate;
    // Geometry and paths must match the new data before the repaint. update() only schedules that
    // repaint, and paintEvent() calculates neither of them.
    recompute();
    update();
}

QSize BitrateChartView::sizeHint() const
{
    // Only the height is binding. With the expanding policy the chart takes more than these 300
    // pixels when there is room, and a layout may squeeze it down to the 120 of minimumSizeHint().
    return {kChartPreferredWidth, qRound(kBitrateChartHeight)};
}

QSize BitrateChartView::minimumSizeHint() const
{
    return {kChartMinimumWidth, qRound(kBitrateChartHeight)};
}

void BitrateChartView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The x positions depend on the width, so the paths are stale after a resize. No update() is
    // needed, as Qt repaints a resized widget itself.
    recompute();
}

void BitrateChartView::recompute()
{
    // m_geometry is both the output and the store: it is filled in place, and the two paths below
    // are then derived from its points.
    presentBitrateChart(std::span<const int>(m_history.constData(), m_history.size()),
                        m_targetBitrate,
                        width(),
                        height(),
                        m_geometry);
    // The paths are emptied before the early return, so a history that has become empty leaves
    // nothing of the old line behind. clear() keeps the allocated elements for the next round.
    m_line.clear();
    m_area.clear();
    const auto& points = m_geometry.points;
    if (points.empty()) {
        return;
    }
    m_line.moveTo(points.front());
    // The area needs a closed outline, so it starts on the baseline under the first sample and
    // ends on it under the last. Points (10, 40) and (20, 30) over a baseline at 70 give (10, 70),
    // (10, 40), (20, 30), (20, 70) and back to the start.
    m_area.moveTo(points.front().x(), m_geometry.baselineY);
    m_area.lineTo(points.front());
    // The first point was placed above. With a single sample the loop does not run: the line is a
    // bare moveTo and the area has no width, so neither shows.
    for (std::size_t i = 1; i < points.size(); ++i) {
        m_line.lineTo(points[i]);
        m_area.lineTo(points[i]);
    }
    m_area.lineTo(points.back().x(), m_geometry.baselineY);
    m_area.closeSubpath();
}

void BitrateChartView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const QColor accent = Theme::color(ThemeColor::accent, colours);

    // What is painted later covers what came before: background, target line and its label,
    // history line, area, and the time labels on top.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(ThemeColor::windowBackground, colours));
    painter.drawRoundedRect(QRectF(rect()), kChartRadius, kChartRadius);
    // drawPath() fills with the current brush as well as stroking, so a brush left set here would
    // fill the shape under the history line with the background colour.
    painter.setBrush(Qt::NoBrush);

    QPen dashed(Theme::withOpacity(accent, kTargetLineOpacity), 1.0);
    // Dash lengths count in pen widths; with a pen of width 1 that is 4 pixels drawn and 3 left
    // out.
    dashed.setDashPattern({4.0, 3.0});
    painter.setPen(dashed);
    painter.drawLine(
        QLineF(m_geometry.lineLeft, m_geometry.targetY, m_geometry.lineRight, m_geometry.targetY));

    const QFont labelFont = Theme::monospacedDigits(Role::caption2);
    painter.setFont(labelFont);
    painter.setPen(Theme::withOpacity(accent, kTargetLabelOpacity));
    const QFontMetricsF labelMetrics(labelFont);
    // The geometry knows the label's centre but not its size, which depends on the font. A text 40
    // wide and 12 high centred on (200, 20) gets a box from (180, 14) to (220, 26).
    QRectF labelBox(
        QPointF(),
        QSizeF(labelMetrics.horizontalAdvance(m_geometry.targetLabel), labelMetrics.height()));
    labelBox.moveCenter(m_geometry.targetLabelCentre);
    painter.drawText(labelBox, Qt::AlignCenter, m_geometry.targetLabel);

    if (!m_geometry.points.empty()) {
        QPen line(accent, kHistoryLineWidth);
        line.setJoinStyle(Qt::RoundJoin);
        line.setCapStyle(Qt::RoundCap);
        painter.setPen(line);
        painter.drawPath(m_line);
        // The fade spans the whole widget and does not start at the line, so opacity depends on
        // height alone: halfway down it is 0.11, whatever the sample above. A low line therefore
        // has a fainter area beneath it than a high one.
        QLinearGradient fade(0.0, 0.0, 0.0, height());
        fade.setColorAt(0.0, Theme::withOpacity(accent, kAreaTopOpacity));
        fade.setColorAt(1.0, Theme::withOpacity(accent, kAreaBottomOpacity));
        painter.fillPath(m_area, fade);
    }

    // Oldest at the left, newest at the right, and the middle one halfway along the space the
    // outer two leave.
    QFont timeFont = labelFont;
    // The scale works on the size in points, so the font must have one: for a font sized in pixels
    // pointSizeF() is -1.
    timeFont.setPointSizeF(labelFont.pointSizeF() * kTimeLabelScale);
    painter.setFont(timeFont);
    painter.setPen(Theme::color(ThemeColor::tertiaryLabel, colours));
    const QFontMetricsF timeMetrics(timeFont);
    const auto& labels = streamHealthCard().chartTimeLabels;
    const QRectF row = QRectF(rect()).adjusted(kTimeLabelPadding, 0, -kTimeLabelPadding, 0);
    const qreal first = timeMetrics.horizontalAdvance(labels[0]);
    const qreal middle = timeMetrics.horizontalAdvance(labels[1]);
    const qreal last = timeMetrics.horizontalAdvance(labels[2]);
    // In a chart 300 wide the row is 292; labels 24, 24 and 20 wide leave 224, so the gap is 112
    // and the middle label starts at 4 + 24 + 112 = 140. In a chart too narrow for all three the
    // gap stops at 0 and does not turn negative, which would pull the middle label over the first.
    const qreal gap = std::max(row.width() - first - middle - last, 0.0) / 2.0;
    painter.drawText(row, Qt::AlignLeft | Qt::AlignBottom, labels[0]);
    painter.drawText(
        row.adjusted(first + gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignBottom, labels[1]);
    painter.drawText(row, Qt::AlignRight | Qt::AlignBottom, labels[2]);
}

StreamHealthView::StreamHealthView(streaming::StreamHealthModel& health,
                                   streaming::NetworkMonitor& network,
                                   QWidget* parent)
    : QWidget(parent), m_health(health), m_network(network), m_card(new Card(this, kPanelRadius))
{
    // The view itself draws nothing; the card fills it edge to edge and everything else sits in
    // the card's column.
    auto* outer = makeColumn(this, 0);
    outer->addWidget(m_card);
    // The padding is the layout's, as in the inner cards.
    m_card->setContentsMargins(0, 0, 0, 0);
    auto* column = makeColumn(m_card, kPanelSpacing);
    column->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
    // The four make functions set the widget pointers that refresh() and applyColours() use
    // unchecked, so they have to run before both.
    column->addWidget(makeHeader());
    column->addWidget(makeMetricsGrid());
    column->addWidget(makeChart());
    column->addWidget(makeQualityStrip());
    // The height follows from the contents, so spare vertical space in the window goes to other
    // widgets and does not stretch the panel.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Every figure the panel reads. The upload history is not shown, but it changes with nearly
    // every sample (unless the last minute's uploads were all alike), so the uptime, which has
    // no signal of its own, moves on even while the shown figures hold still.
    using Model = streaming::StreamHealthModel;
    using Monitor = streaming::NetworkMonitor;
    // The lambda is generic because source and signal types differ. scheduleRefresh() takes no
    // arguments, so it accepts a signal with any parameters; with the view as receiver, the
    // connections end when it is destroyed.
    const auto watch = [this](auto* source, auto signal) {
        connect(source, signal, this, &StreamHealthView::scheduleRefresh);
    };
    watch(&m_health, &Model::currentBitrateChanged);
    watch(&m_health, &Model::uploadBytesPerSecondChanged);
    watch(&m_health, &Model::bufferFillPercentChanged);
    watch(&m_health, &Model::droppedFramesChanged);
    watch(&m_health, &Model::qualityTierChanged);
    watch(&m_health, &Model::bitrateHistoryChanged);
    watch(&m_health, &Model::uploadHistoryChanged);
    watch(&m_health, &Model::targetBitrateChanged);
    watch(&m_health, &Model::streamStartTimeChanged);
    watch(&m_network, &Monitor::isConnectedChanged);
    watch(&m_network, &Monitor::connectionTypeChanged);

    // Called directly and not queued, so the panel has its figures before it can be shown.
    // applyColours() must follow: it reads the tier and symbols that refresh() has put in m_shown,
    // and colours captions that refresh() never colours.
    refresh();
    applyColours();
}

QWidget* StreamHealthView::makeHeader()
{
    const auto& card = streamHealthCard();
    auto* header = new QWidget(m_card);
    auto* row = makeRow(header, kTitleIconSpacing);

    const QFont titleFont = Theme::font(Role::headline);
    m_titleIcon = makePlainLabel(titleFont, header);
    // The label is square because renderIcons() takes the symbol's size from its width.
    m_titleIcon->setFixedSize(symbolSize(titleFont), symbolSize(titleFont));
    m_title = makePlainLabel(titleFont, header);
    m_title->setText(card.title);
    row->addWidget(m_titleIcon, 0, Qt::AlignVCenter);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    // The stretch takes up the free width and so holds the badge at the right edge whatever the
    // length of the tier's text.
    row->addStretch(1);

    m_badge = new QWidget(header);
    // The name says what is being read out and stays fixed; refresh() puts the current tier in the
    // description. The badge and its text carry the same pair, so either one makes sense to a
    // screen reader.
    m_badge->setAccessibleName(card.qualityAccessibleLabel);
    auto* badgeRow = makeRow(m_badge, kBadgeSpacing);
    m_badgeDot = new TierDot(m_badge);
    m_badgeText = makePlainLabel(Theme::font(Role::caption, QFont::Medium), m_badge);
    m_badgeText->setAccessibleName(card.qualityAccessibleLabel);
    badgeRow->addWidget(m_badgeDot, 0, Qt::AlignVCenter);
    badgeRow->addWidget(m_badgeText, 0, Qt::AlignVCenter);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    return header;
}

QWidget* StreamHealthView::makeMetricsGrid()
{
    auto* grid = new QWidget(m_card);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(kGridColumnSpacing);
    layout->setVerticalSpacing(kGridRowSpacing);
    const QFont iconFont = Theme::font(Role::caption);
    // Cards are made without texts or symbols. refresh() fills them by index, so the order of the
    // presentation's metrics is the order in the grid.
    for (std::size_t i = 0; i < m_metrics.size(); ++i) {
        MetricWidgets& metric = m_metrics[i];
        QHBoxLayout* row = nullptr;
        // One half of the pair goes into the member and the other into a local variable, which
        // std::tie can do and a structured binding cannot.
        std::tie(metric.card, row) =
            makeInnerCard(grid, kMetricRadius, kMetricPadding, kMetricSpacing);
        metric.icon = makePlainLabel(iconFont, metric.card);
        // The width is the same for each card, so the texts line up down a column. The height is
        // capped at the frame: a font line of 14 gives 16 by 14, one of 20 gives 16 by 16.
        metric.icon->setFixedSize(kMetricIconFrame,
                                  std::min(symbolSize(iconFont), kMetricIconFrame));
        metric.icon->setAlignment(Qt::AlignCenter);
        auto* texts = new QWidget(metric.card);
        auto* column = makeColumn(texts, kMetricTextSpacing);
        metric.label = makePlainLabel(Theme::font(Role::caption2), texts);
        metric.value = makePlainLabel(Theme::monospacedDigits(Role::caption, QFont::Medium), texts);
        column->addWidget(metric.label);
        column->addWidget(metric.value);
        row->addWidget(metric.icon, 0, Qt::AlignVCenter);
        row->addWidget(texts, 0, Qt::AlignVCenter);
        row->addStretch(1);
        const int index = int(i);
        // The grid fills row by row: index 3 lands in row 3 / 2 = 1, column 3 % 2 = 1.
        layout->addWidget(metric.card, index / kGridColumns, index % kGridColumns);
    }
    for (int column = 0; column < kGridColumns; ++column) {
        // Equal stretch shares the free width evenly, so a longer value in one column does not by
        // itself take width from the other.
        layout->setColumnStretch(column, 1);
    }
    return grid;
}

QWidget* StreamHealthView::makeChart()
{
    const auto& card = streamHealthCard();
    auto* box = new QWidget(m_card);
    auto* column = makeColumn(box, kChartSpacing);
    m_chartTitle = makePlainLabel(Theme::font(Role::caption2), box);
    m_chartTitle->setText(card.chartTitle);
    m_chart = new BitrateChartView(box);
    // The chart is painted, not built from labels, so without a name a screen reader would have
    // nothing to announce. Its samples arrive with refresh().
    m_chart->setAccessibleName(card.chartTitle);
    column->addWidget(m_chartTitle);
    column->addWidget(m_chart);
    return box;
}

QWidget* StreamHealthView::makeQualityStrip()
{
    const auto& card = streamHealthCard();
    // Here both halves are locals: the panel needs no later access to the strip, only to the bars
    // and labels in it.
    auto [strip, row] = makeInnerCard(m_card, kStripRadius, kStripPadding, kStripSpacing);
    m_signalBars = new SignalBarsView(strip);
    m_signalBars->setAccessibleName(card.signalAccessibleLabel);
    auto* texts = new QWidget(strip);
    auto* column = makeColumn(texts, kStripTextSpacing);
    m_qualityTitle = makePlainLabel(Theme::font(Role::caption2), texts);
    m_qualityTitle->setText(card.connectionQualityTitle);
    m_qualityText = makePlainLabel(Theme::font(Role::caption, QFont::DemiBold), texts);
    // Shows the same tier text as the badge, so refresh() and applyTier() have to change the two
    // together.
    m_qualityText->setAccessibleName(card.connectionQualityTitle);
    column->addWidget(m_qualityTitle);
    column->addWidget(m_qualityText);
    row->addWidget(m_signalBars, 0, Qt::AlignVCenter);
    row->addWidget(texts, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return strip;
}

void StreamHealthView::scheduleRefresh()
{
    // If one tick sends five signals, the first sets the flag and queues the call, and the other
    // four return here.
    if (m_refreshQueued) {
        return;
    }
    m_refreshQueued = true;
    // Queued, so refresh() runs from the event loop once the sender has finished and sees its
    // values all updated, not half of them. Qt drops the call if the view is destroyed first.
    QMetaObject::invokeMethod(this, &StreamHealthView::refresh, Qt::QueuedConnection);
}

void StreamHealthView::refresh()
{
    // Cleared before the sources are read: a signal that arrives from here on queues another
    // refresh and is not lost.
    m_refreshQueued = false;
    const StreamHealthPresentation next =
        presentStreamHealth(streamHealthInputs(m_health, m_network));

    // m_shown still holds the previous presentation down to its assignment below, and each
    // comparison until then depends on that.
    const bool tierChanged = next.tier != m_shown.tier;
    if (tierChanged) {
        m_badgeText->setText(next.tier.text);
        m_badge->setAccessibleDescription(next.tier.text);
        m_badgeText->setAccessibleDescription(next.tier.text);
        m_qualityText->setText(next.tier.text);
        m_qualityText->setAccessibleDescription(next.tier.text);
    }
    // Which symbols changed has to be noted now, because the old ones are gone once m_shown is
    // replaced, while the rendering can only happen after that.
    std::array<bool, std::tuple_size_v<decltype(m_metrics)>> iconChanged{};
    for (std::size_t i = 0; i < m_metrics.size(); ++i) {
        const MetricCard& card = next.metrics[i];
        const MetricCard& shown = m_shown.metrics[i];
        MetricWidgets& metric = m_metrics[i];
        if (card.label != shown.label) {
            metric.label->setText(card.label);
            metric.value->setAccessibleName(card.label);
        }
        if (card.value != shown.value) {
            metric.value->setText(card.value);
            metric.value->setAccessibleDescription(card.value);
        }
        iconChanged[i] = card.iconSymbol != shown.iconSymbol;
    }
    m_signalBars->setBars(next.signalBars);
    if (next.signalAccessibleValue != m_shown.signalAccessibleValue) {
        m_signalBars->setAccessibleDescription(next.signalAccessibleValue);
    }
    // applyTier() and renderMetricIcon() read m_shown and not `next`, so they must come after this
    // line; called earlier they would draw the old colour and symbols again.
    m_shown = next;
    if (tierChanged) {
        applyTier();
    }
    for (std::size_t i = 0; i < m_metrics.size(); ++i) {
        if (iconChanged[i]) {
            renderMetricIcon(i);
        }
    }
    // The samples come straight from the model, not from the presentation, and setData() makes its
    // own comparison.
    m_chart->setData(m_health.bitrateHistory(), m_health.targetBitrate());
}

void StreamHealthView::applyTier()
{
    // The dot takes the tier's plain colour and both texts the one textColor() makes of it, so the
    // two need not be equal.
    m_badgeDot->setColour(Theme::color(m_shown.tier.colour, palette()));
    const QColor text = Theme::textColor(m_shown.tier.colour, palette());
    setTextColour(m_badgeText, text);
    setTextColour(m_qualityText, text);
}

void StreamHealthView::applyColours()
{
    // The title and the metric values are not coloured here and keep the palette's own text
    // colour. The bars and the chart are absent because they look their colours up when painting.
    const QPalette& colours = palette();
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, colours);
    const QColor tertiary = Theme::color(ThemeColor::tertiaryLabel, colours);
    setTextColour(m_chartTitle, secondary);
    setTextColour(m_qualityTitle, secondary);
    for (const MetricWidgets& metric : m_metrics) {
        setTextColour(metric.label, tertiary);
    }
    applyTier();
    renderIcons();
}

void StreamHealthView::renderIcons()
{
    const int size = m_titleIcon->width();
    m_titleIcon->setPixmap(IconProvider::pixmap(streamHealthCard().iconSymbol,
                                                {size, size},
                                                Theme::color(ThemeColor::label, palette()),
                                                devicePixelRatioF()));
    // All the symbols are drawn again here, changed or not, because their colour may be what
    // changed; refresh() redraws only those with a new symbol.
    for (std::size_t i = 0; i < m_metrics.size(); ++i) {
        renderMetricIcon(i);
    }
}

void StreamHealthView::renderMetricIcon(std::size_t index)
{
    QLabel* icon = m_metrics[index].icon;
    // Height, not width: the label is 16 wide but may be lower, and a symbol sized by the width
    // would then be cut off.
    const int size = icon->height();
    icon->setPixmap(IconProvider::pixmap(m_shown.metrics[index].iconSymbol,
                                         {size, size},
                                         Theme::color(ThemeColor::secondaryLabel, palette()),
                                         devicePixelRatioF()));
}

void StreamHealthView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The pixmaps have their colour drawn into them and label colours were set explicitly, so
    // neither would follow a new palette unless applied again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColours();
    }
}

} // namespace zelvor::ui
