#include "ui/view_models/meter_animation.h"

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

namespace {

// The eased curves are cubic Béziers from (0, 0) to (1, 1), as style sheets define them: ease-out
// with control points (0, 0) and (0.58, 1) leaves at full speed and comes to rest gently;
// ease-in-out with (0.42, 0) and (0.58, 1) also starts gently.
struct Bezier
{
    double x1;
    double y1;
    double x2;
    double y2;
};

constexpr Bezier kEaseOut{0.0, 0.0, 0.58, 1.0};
constexpr Bezier kEaseInOut{0.42, 0.0, 0.58, 1.0};

double cubic(double a, double b, double s)
{
    return 3.0 * (1.0 - s) * (1.0 - s) * s * a + 3.0 * (1.0 - s) * s * s * b + s * s * s;
}

double eased(const Bezier& curve, double t)
{
    // x(s) rises monotonically on [0, 1]: find the s with x(s) = t by halving the interval.
    double low = 0.0;
    double high = 1.0;
    constexpr int kSteps = 30; // 2^-30: far below a pixel on any meter
    for (int i = 0; i < kSteps; ++i) {
        const double mid = 0.5 * (low + high);
        if (cubic(curve.x1, curve.x2, mid) < t) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return cubic(curve.y1, curve.y2, 0.5 * (low + high));
}

} // namespace

double animationProgress(AnimationCurve curve, double progress)
{
    const double t = std::clamp(progress, 0.0, 1.0);
    if (t <= 0.0 || t >= 1.0) {
        return t;
    }
    switch (curve) {
    case AnimationCurve::linear:
        return t;
    case AnimationCurve::easeOut:
        return eased(kEaseOut, t);
    case AnimationCurve::easeInOut:
        return eased(kEaseInOut, t);
    }
    return t;
}

void AnimatedFraction::setTarget(double target)
{
    if (std::isnan(target)) {
        target = 0.0;
    }
    if (target == m_to) {
        return;
    }
    m_from = value();
    m_to = target;
    m_elapsed = 0.0;
}

void AnimatedFraction::jumpTo(double target)
{
    if (std::isnan(target)) {
        target = 0.0;
    }
    m_from = target;
    m_to = target;
    m_elapsed = m_duration;
}

void AnimatedFraction::advance(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0) {
        return;
    }
    // Capped, so that a long pause cannot make the sum grow without end.
    m_elapsed = std::min(m_elapsed + seconds, std::max(m_duration, 0.0));
}

double AnimatedFraction::value() const
{
    if (isSettled() || m_duration <= 0.0) {
        return m_to;
    }
    return m_from + (m_to - m_from) * animationProgress(m_curve, m_elapsed / m_duration);
}

} // namespace zelvor::ui
