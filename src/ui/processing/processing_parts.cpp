/*
 * Two small indicator widgets that paint themselves from stored state: a round light and a
 * horizontal bar. Their setters store the new state and ask for a repaint, and paintEvent() draws
 * what is stored. The light keeps a finished colour, while the bar keeps a ThemeColor and looks it
 * up at each paint, so it follows the palette unaided.
 */
#include "ui/processing/processing_parts.h"

#include "ui/kit/animation.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

// ---- StatusLight ------------------------------------------------------------------------------

StatusLight::StatusLight(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kDiameter, kDiameter);
}

void StatusLight::setColour(const QColor& colour, std::optional<Motion> fade)
{
    // A running fade would overwrite the new colour on its next step, so it is stopped first.
    if (m_fade != nullptr) {
        m_fade->stop();
    }
    // Nothing to ease while hidden: a light that appears shows its colour at once.
    if (!fade || !isVisible() || !m_colour.isValid() || colour == m_colour) {
        m_colour = colour;
        update();
        return;
    }
    // Created at the first fade and reused afterwards; the light owns it as its parent.
    if (m_fade == nullptr) {
        m_fade = new QVariantAnimation(this);
        connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_colour = value.value<QColor>();
            update();
        });
    }
    // m_colour follows the fade step by step, so a fade interrupted halfway starts again from the
    // colour on screen, without a jump.
    m_fade->setStartValue(m_colour);
    m_fade->setEndValue(colour);
    play(*m_fade, *fade);
}

QSize StatusLight::sizeHint() const
{
    return {kDiameter, kDiameter};
}

void StatusLight::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    painter.drawEllipse(QRectF(rect()));
}

// ---- GainReductionBar -------------------------------------------------------------------------

namespace {
constexpr qreal kBarRadius = 2.0;
constexpr int kBarMinimumWidth = 40;
constexpr int kBarPreferredWidth = 200;
} // namespace

GainReductionBar::GainReductionBar(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void GainReductionBar::setReading(double fraction, ThemeColor colour)
{
    // NaN passes through std::clamp unchanged and never equals itself, which would defeat the
    // comparison below, so it counts as 0.
    const double kept = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    if (kept == m_fraction && colour == m_colour) {
        return;
    }
    m_fraction = kept;
    m_colour = colour;
    update();
}

QSize GainReductionBar::sizeHint() const
{
    return {kBarPreferredWidth, kHeight};
}

QSize GainReductionBar::minimumSizeHint() const
{
    return {kBarMinimumWidth, kHeight};
}

void GainReductionBar::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), kHeight);
    painter.setBrush(Theme::color(ThemeColor::separator, palette()));
    painter.drawRoundedRect(track, kBarRadius, kBarRadius);
    const qreal filled = track.width() * m_fraction;
    if (filled > 0.0) {
        painter.setBrush(Theme::color(m_colour, palette()));
        // The fill grows leftwards: at width 200 and fraction 0.25 it is 50 wide and covers 150 to
        // 200.
        painter.drawRoundedRect(
            QRectF(track.right() - filled, 0, filled, kHeight), kBarRadius, kBarRadius);
    }
}

} // namespace zelvor::ui
