/*
 * Paints a rounded rectangle in place of the frame's own drawing, looking its theme colour up at
 * each paint, so that a new palette needs no stored colour renewed.
 */
#include "ui/kit/card.h"

#include "ui/kit/theme.h"

#include <QPainter>

namespace zelvor::ui {

namespace {

constexpr int kMargin = 12;

} // namespace

Card::Card(QWidget* parent, int radius) : QFrame(parent), m_radius(radius)
{
    setFrameShape(QFrame::NoFrame);
    // These margins add to those of the layout a caller sets.
    setContentsMargins(kMargin, kMargin, kMargin, kMargin);
}

void Card::setFill(ThemeColor fill)
{
    if (fill != m_fill) {
        m_fill = fill;
        update();
    }
}

void Card::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(m_fill, palette()));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

} // namespace zelvor::ui
