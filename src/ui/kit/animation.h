#pragma once

#include "ui/view_models/motion.h"

#include <QEasingCurve>

#include <optional>

class QVariantAnimation;
class QWidget;

// The windows' animations run on Qt's animation clock (one shared timer while anything moves),
// never on a timer of their own per frame; the meters' glides, which run all the time while
// live, on their window's glide clock (glide_clock.h), which wakes only for their few steps. One
// switch for the whole program stops them: every change then shows its end at once, as the
// screenshots program and the widget tests need.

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

} // namespace zelvor::ui
