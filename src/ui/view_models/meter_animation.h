#pragma once

namespace zelvor::ui {

/// How an animated value moves over its time: evenly; fast at first and slowing to a stop; or
/// gathering speed and then slowing to a stop.
enum class AnimationCurve
{
    linear,
    easeOut,
    easeInOut,
};

/// A value that glides to each new target over a fixed time instead of jumping, stepped by the
/// time that passed between two frames: no timer and no clock of its own, so the painter decides
/// when time passes and a test can step it exactly.
///
/// A new target starts a new glide from the value shown at that moment; setting the target it
/// already has changes nothing, so a reading that repeats does not restart the glide.
class AnimatedFraction
{
public:
    constexpr AnimatedFraction(double durationSeconds, AnimationCurve curve, double start = 0.0)
        : m_duration(durationSeconds), m_curve(curve), m_from(start), m_to(start)
    {}

    /// Glides from value() to `target`; what is not a number counts as 0.
    void setTarget(double target);
    /// Shows `target` at once, ending any glide (for a mark that appears where it belongs).
    void jumpTo(double target);
    /// Lets `seconds` pass; a negative delta or one that is not finite counts as none.
    void advance(double seconds);

    /// The value to draw now.
    double value() const;
    double target() const { return m_to; }
    /// Whether value() has reached the target.
    bool isSettled() const { return m_elapsed >= m_duration || m_from == m_to; }

private:
    double m_duration;
    AnimationCurve m_curve;
    double m_from;
    double m_to;
    double m_elapsed = 0.0;
};

/// The share of the way covered at `progress` (0 to 1) of a glide along `curve`.
double animationProgress(AnimationCurve curve, double progress);

} // namespace zelvor::ui
