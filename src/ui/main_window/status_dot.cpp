/*
 * Paints a filled circle of fixed size. The colour is kept as a theme colour and looked up in the
 * current palette at each paint; setting the same colour again causes no repaint.
 */
#include "ui/main_window/status_dot.h"

#include "ui/kit/theme.h"

#include <QPainter>

namespace zelvor::ui {

StatusDot::StatusDot(int diameter, ThemeColor colour, QWidget* parent)
    : QWidget(parent), m_colour(colour)
{
    setFixedSize(diameter, diameter);
}

void StatusDot::setColour(ThemeColor colour)
{
    if (colour != m_colour) {
        m_colour = colour;
        update();
    }
}

void StatusDot::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(m_colour, palette()));
    painter.drawEllipse(QRectF(rect()));
}

} // namespace zelvor::ui
