#include "ui/kit/switch.h"

#include "ui/kit/theme.h"

#include <QPainter>

namespace zelvor::ui {

namespace {

constexpr QSize kSize(40, 24);
/// Room round the track for the focus ring: a gap, then the ring, so that the ring stands apart
/// from a track in the same accent colour.
constexpr qreal kRingSpace = 3.0;
constexpr qreal kRingWidth = 1.5;
/// Between the track's edge and the knob.
constexpr qreal kKnobInset = 2.0;
constexpr qreal kDisabledOpacity = 0.4;

} // namespace

Switch::Switch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const
{
    return kSize;
}

QSize Switch::minimumSizeHint() const
{
    return kSize;
}

void Switch::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(kDisabledOpacity);
    }

    // The track keeps the switch's proportions, centred in whatever the layout gives it.
    const QSizeF track = QSizeF(kSize) - QSizeF(2 * kRingSpace, 2 * kRingSpace);
    const QRectF trackRect(QPointF((width() - track.width()) / 2, (height() - track.height()) / 2),
                           track);
    const qreal trackRadius = trackRect.height() / 2;

    const QPalette& colours = palette();
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QPen ring(Theme::color(ThemeColor::accent, colours));
        ring.setWidthF(kRingWidth);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        const qreal outset = kRingSpace - kRingWidth / 2;
        const QRectF ringRect = trackRect.adjusted(-outset, -outset, outset, outset);
        painter.drawRoundedRect(ringRect, ringRect.height() / 2, ringRect.height() / 2);
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked()
                         ? Theme::color(ThemeColor::accent, colours)
                         : Theme::withOpacity(Theme::color(ThemeColor::grey, colours), 0.55));
    painter.drawRoundedRect(trackRect, trackRadius, trackRadius);

    const qreal knob = trackRect.height() - 2 * kKnobInset;
    // On is at the end of the reading direction: the right, or the left in a right-to-left layout.
    const bool knobAtRight = isChecked() != (layoutDirection() == Qt::RightToLeft);
    const qreal knobX =
        knobAtRight ? trackRect.right() - kKnobInset - knob : trackRect.left() + kKnobInset;
    const QRectF knobRect(knobX, trackRect.top() + kKnobInset, knob, knob);
    painter.setBrush(Theme::color(ThemeColor::white, colours));
    QPen edge(Theme::withOpacity(Theme::color(ThemeColor::label, colours), 0.15));
    edge.setWidthF(0.5);
    painter.setPen(edge);
    painter.drawEllipse(knobRect);
}

} // namespace zelvor::ui
