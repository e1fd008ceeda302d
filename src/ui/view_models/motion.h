#pragma once

#include "ui/view_models/meter_animation.h"

#include <cmath>

namespace zelvor::ui {

/// One animated change as the windows show it: how long it takes and along which curve.
struct Motion
{
    double seconds = 0.0;
    AnimationCurve curve = AnimationCurve::linear;

    int milliseconds() const { return int(std::lround(seconds * 1000.0)); }

    friend constexpr bool operator==(const Motion&, const Motion&) = default;
};

// How each moving part of the windows moves (the meters' glides are their view models').
namespace motion {

/// A banner entering the main window's column from its top edge while fading in, or leaving the
/// same way, when the state brings or clears it.
inline constexpr Motion kBannerTransition{0.25, AnimationCurve::easeInOut};
/// Whatever a button that dismisses something sets moving (a banner leaving after its dismiss
/// button).
inline constexpr Motion kDismiss{0.2, AnimationCurve::easeOut};
/// The processing panel's true-peak light changing colour.
inline constexpr Motion kPeakLightFade{0.15, AnimationCurve::easeOut};
/// The stream details' "Updated!" fading in after an update, and out again.
inline constexpr Motion kConfirmationFadeIn{0.2, AnimationCurve::easeInOut};
inline constexpr Motion kConfirmationFadeOut{0.35, AnimationCurve::easeInOut};
/// The setup wizard moving one step on or back ("Next", "Back"); "Skip for now" jumps.
inline constexpr Motion kWizardStep{0.2, AnimationCurve::easeInOut};

} // namespace motion

} // namespace zelvor::ui
