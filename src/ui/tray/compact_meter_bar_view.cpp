/*
 * Paints one level bar: label on the left, rounded track with its fill in the middle, read-out on
 * the right. setBar() stores the new values and sets where the fill is heading; the glide driver's
 * callback then advances m_fill step by step, and paintEvent() draws whatever m_fill holds at that
 * moment. So the fill drawn can lag behind m_bar.fraction, while the texts change at once.
 */
#include "ui/tray/compact_meter_bar_view.h"

#include "ui/kit/glide_clock.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace zelvor::ui {

namespace {

constexpr double kLabelWidth = 10.0;
constexpr double kSpacing = 6.0;
constexpr double kReadoutWidth = 36.0;
constexpr double kBarHeight = 8.0;
constexpr double kBarRadius = 2.0;
// Serves as both the length of m_fill's animation and the time asked of the glide driver, so the
// two stay equal.
constexpr double kGlideSeconds = 0.05;

void fillRounded(QPainter& painter, const QRectF& rect, const QBrush& brush)
{
    QPainterPath path;
    path.addRoundedRect(rect, kBarRadius, kBarRadius);
    painter.fillPath(path, brush);
}

} // namespace

CompactMeterBarView::CompactMeterBarView(QWidget* parent)
    : QWidget(parent), m_fill(kGlideSeconds, AnimationCurve::linear)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(Theme::monospacedDigits(Theme::FontRole::caption2));
    m_glide = new GlideDriver(
        [this](double seconds) {
            m_fill.advance(seconds);
            // The track can start between pixels: a height of 15 puts its top at (15 - 8) / 2 =
            // 3.5. Rounding outwards plus one pixel covers the antialiased edges.
            update(trackRect().toAlignedRect().adjusted(-1, -1, 1, 1));
        },
        this);
}

void CompactMeterBarView::setFillBrush(const QBrush& brush)
{
    m_fillBrush = brush;
    update();
}

void CompactMeterBarView::setBar(const CompactMeterBar& bar)
{
    if (bar == m_bar) {
        return;
    }
    // Compared before m_bar is overwritten; afterwards the old texts are gone.
    const bool textChanged = bar.label != m_bar.label || bar.readout != m_bar.readout ||
                             bar.readoutColour != m_bar.readoutColour;
    m_bar = bar;
    if (!isVisible()) {
        // Nothing to glide from on a bar nobody sees.
        m_fill.jumpTo(bar.fraction);
    } else if (bar.fraction != m_fill.target()) {
        m_fill.setTarget(bar.fraction);
        m_glide->glide(kGlideSeconds);
    }
    if (textChanged) {
        update();
    } else {
        update(trackRect().toAlignedRect().adjusted(-1, -1, 1, 1));
    }
}

QSize CompactMeterBarView::sizeHint() const
{
    const int height = std::max(int(kBarHeight), fontMetrics().height());
    return {int(kLabelWidth + 2 * kSpacing + kReadoutWidth) + 160, height};
}

QSize CompactMeterBarView::minimumSizeHint() const
{
    return {int(kLabelWidth + 2 * kSpacing + kReadoutWidth) + 40, sizeHint().height()};
}

QRectF CompactMeterBarView::trackRect() const
{
    const double left = kLabelWidth + kSpacing;
    // At a width of 300 the track gets 300 - 16 - 6 - 36 = 242. Below 58 the difference is
    // negative and becomes 0.
    const double width = std::max(0.0, double(this->width()) - left - kSpacing - kReadoutWidth);
    return {left, (height() - kBarHeight) / 2.0, width, kBarHeight};
}

void CompactMeterBarView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();

    painter.setPen(Theme::color(ThemeColor::tertiaryLabel, colours));
    painter.drawText(
        QRectF(0, 0, kLabelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, m_bar.label);

    const QRectF track = trackRect();
    fillRounded(painter, track, Theme::color(ThemeColor::separator, colours));
    const double fillWidth = std::max(0.0, track.width() * m_fill.value());
    if (fillWidth > 0.0) {
        fillRounded(
            painter, QRectF(track.left(), track.top(), fillWidth, track.height()), m_fillBrush);
    }

    painter.setPen(Theme::textColor(m_bar.readoutColour, colours));
    painter.drawText(QRectF(width() - kReadoutWidth, 0, kReadoutWidth, height()),
                     Qt::AlignRight | Qt::AlignVCenter,
                     m_bar.readout);
}

} // namespace zelvor::ui
