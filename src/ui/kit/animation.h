#pragma once

#include "ui/view_models/motion.h"

#include <QAbstractAnimation>
#include <QEasingCurve>

#include <functional>
#include <optional>

class QVariantAnimation;
class QWidget;

// The windows' animations run on Qt's animation clock (one shared timer while anything moves),
// never on a timer of their own per frame. One switch for the whole program stops them: every
// change then shows its end at once, as the screenshots program and the widget tests need.

namespace zelvor::ui {

/// Qt's easing curve for a view model's curve: the same cubic Bézier, so a widget's animation
/// and a view model's glide along the same curve agree.
QEasingCurve easingCurve(AnimationCurve curve);

/// Whether the windows animate (the default). Off, each animation jumps to its end when started.
///
/// Thread: main.
class Animations final
{
public:
    Animations() = delete;

    static bool enabled();
    static void setEnabled(bool enabled);
};

/// Runs `animation` for `motion`'s time along its curve, from its start value to its end value
/// (set beforehand); with animations off, sets it to its end at once, so that its last value and
/// finished() arrive before this returns.
///
/// Thread: main.
void play(QVariantAnimation& animation, Motion motion);

/// While one lives, the changes that animate take its motion instead of their own: a dismiss
/// button wraps what it changes in one, so whatever leaves because of it leaves with that motion.
/// Scopes nest; the innermost one counts.
///
/// Thread: main.
class MotionScope final
{
public:
    explicit MotionScope(Motion motion);
    ~MotionScope();

    MotionScope(const MotionScope&) = delete;
    MotionScope& operator=(const MotionScope&) = delete;

    /// The innermost living scope's motion; none outside every scope.
    static std::optional<Motion> current();
    /// The current scope's motion, else `otherwise`.
    static Motion currentOr(Motion otherwise) { return current().value_or(otherwise); }

private:
    std::optional<Motion> m_outer;
};

/// Whether `widget` can be seen: shown, in a window that is on the screen (not minimised, not
/// withdrawn, not reported fully covered).
bool isOnScreen(const QWidget& widget);

/// Steps a glide kept by a view model (anything with an advance(seconds)) on Qt's animation
/// clock: glide() starts it for the glide's time, and the clock's frames hand `step` the seconds
/// since the step before, until that time has passed. A short glide needs only a few pictures to
/// read as motion: a step comes once at least kFrameMilliseconds have passed since the one before,
/// and once at the glide's end, so a 0.05 s glide paints twice, not on each of the clock's frames.
/// A new glide() restarts it. With animations off, or while the widget it belongs to is not on
/// screen, glide() hands over the whole time at once and no frame runs.
///
/// Thread: main.
class GlideDriver final : public QAbstractAnimation
{
    Q_OBJECT
public:
    /// The least time between two steps of a glide.
    static constexpr int kFrameMilliseconds = 25;

    /// `widget` is the one that draws the glide; it owns the driver.
    GlideDriver(std::function<void(double seconds)> step, QWidget* widget);

    /// Runs for `seconds` from now (and from the frame shown now).
    void glide(double seconds);

    int duration() const override { return m_duration; }

protected:
    void updateCurrentTime(int currentTime) override;

private:
    std::function<void(double)> m_step;
    QWidget* m_widget;
    int m_duration = 0;
    int m_last = 0;
};

} // namespace zelvor::ui
