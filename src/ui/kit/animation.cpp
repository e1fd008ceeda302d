/*
 * Starts animations and holds two values shared by the whole program without a lock: the switch
 * and the current motion. Each MotionScope keeps the motion it replaced, so the living scopes
 * themselves form the stack.
 */
#include "ui/kit/animation.h"

#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

namespace {

bool g_enabled = true;
std::optional<Motion> g_current;

} // namespace

QEasingCurve easingCurve(AnimationCurve curve)
{
    // The same control points as the view models' curves (meter_animation.cpp).
    const auto bezier = [](QPointF first, QPointF second) {
        QEasingCurve eased(QEasingCurve::BezierSpline);
        eased.addCubicBezierSegment(first, second, QPointF(1.0, 1.0));
        return eased;
    };
    switch (curve) {
    case AnimationCurve::linear:
        return QEasingCurve(QEasingCurve::Linear);
    case AnimationCurve::easeOut:
        return bezier({0.0, 0.0}, {0.58, 1.0});
    case AnimationCurve::easeInOut:
        return bezier({0.42, 0.0}, {0.58, 1.0});
    }
    // Only a value outside the enumeration gets here.
    return QEasingCurve(QEasingCurve::Linear);
}

bool Animations::enabled()
{
    return g_enabled;
}

void Animations::setEnabled(bool enabled)
{
    g_enabled = enabled;
}

void play(QVariantAnimation& animation, Motion motion)
{
    animation.stop();
    // A negative time counts as none: -50 becomes 0, and the animation ends at once.
    animation.setDuration(std::max(0, motion.milliseconds()));
    animation.setEasingCurve(easingCurve(motion.curve));
    animation.start();
    if (!Animations::enabled() || animation.duration() == 0) {
        // Started first, because only a running animation that reaches its end emits finished().
        animation.setCurrentTime(animation.duration());
    }
}

MotionScope::MotionScope(Motion motion) : m_outer(g_current)
{
    g_current = motion;
}

MotionScope::~MotionScope()
{
    // Right only if scopes end in reverse order of their start, as local variables do.
    g_current = m_outer;
}

std::optional<Motion> MotionScope::current()
{
    return g_current;
}

bool isOnScreen(const QWidget& widget)
{
    if (!widget.isVisible() || widget.window()->isMinimized()) {
        return false;
    }
    // A window without a native handle yet counts as not on the screen.
    const QWindow* window = widget.window()->windowHandle();
    return window != nullptr && window->isExposed();
}

} // namespace zelvor::ui
