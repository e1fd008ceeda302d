/*
 * Checks the easing curves and the fraction that glides along them to a new target. Elapsed time
 * is passed to advance() by hand, so positions can be worked out exactly and no clock is involved.
 * The curve test covers the shape and its limits, the second test retargeting, jumps and unusable
 * input.
 */
#include "ui/view_models/meter_animation.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelvor::ui {
namespace {

TEST(MeterAnimationPresentationTest, AGlideCoversItsWayInItsTimeAlongItsCurve)
{
    for (const AnimationCurve curve :
         {AnimationCurve::linear, AnimationCurve::easeOut, AnimationCurve::easeInOut}) {
        EXPECT_EQ(animationProgress(curve, 0.0), 0.0);
        EXPECT_EQ(animationProgress(curve, 1.0), 1.0);
        EXPECT_EQ(animationProgress(curve, -0.5), 0.0) << "before the start";
        EXPECT_EQ(animationProgress(curve, 2.0), 1.0) << "after the end";
    }
    // Steps from 0.05 to 0.95. The ends are left out because there the eased value equals t and
    // the strict comparison would fail.
    double previous = 0.0;
    for (int step = 1; step < 20; ++step) {
        const double t = step / 20.0;
        EXPECT_DOUBLE_EQ(animationProgress(AnimationCurve::linear, t), t);
        const double eased = animationProgress(AnimationCurve::easeOut, t);
        EXPECT_GT(eased, t) << "easing out runs ahead at first and slows toward the end";
        EXPECT_GT(eased, previous) << "and never moves back";
        previous = eased;
    }
    // Easing in and out starts and ends gently, symmetrically about the middle.
    EXPECT_NEAR(animationProgress(AnimationCurve::easeInOut, 0.5), 0.5, 1e-6);
    // Symmetry means f(1 - t) = 1 - f(t), so points in the first half also check the second.
    for (const double t : {0.1, 0.25, 0.4}) {
        const double early = animationProgress(AnimationCurve::easeInOut, t);
        EXPECT_LT(early, t) << t;
        EXPECT_NEAR(animationProgress(AnimationCurve::easeInOut, 1.0 - t), 1.0 - early, 1e-6) << t;
    }
}

TEST(MeterAnimationPresentationTest, ANewTargetGlidesFromWhatIsShownNow)
{
    // The glide lasts 0.1, so advancing by 0.05 brings it half-way.
    AnimatedFraction bar(0.1, AnimationCurve::linear);
    EXPECT_TRUE(bar.isSettled());
    bar.setTarget(1.0);
    EXPECT_EQ(bar.value(), 0.0);
    bar.advance(0.05);
    EXPECT_DOUBLE_EQ(bar.value(), 0.5);

    // Retargeted half-way: the new glide starts at 0.5, not at 0 or 1.
    bar.setTarget(0.0);
    EXPECT_DOUBLE_EQ(bar.value(), 0.5);
    // A new glide gets the full 0.1 whatever its distance: half of it takes 0.5 down to 0.25.
    bar.advance(0.05);
    EXPECT_DOUBLE_EQ(bar.value(), 0.25);
    // The same target again does not restart the glide.
    bar.setTarget(0.0);
    EXPECT_DOUBLE_EQ(bar.value(), 0.25);

    // Time that does not pass forward changes nothing.
    bar.advance(-1.0);
    bar.advance(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(bar.value(), 0.25);

    // Far more time than the glide needs must stop on the target and not run past it.
    bar.advance(10.0);
    EXPECT_TRUE(bar.isSettled());
    EXPECT_EQ(bar.value(), 0.0);

    bar.jumpTo(0.7);
    EXPECT_TRUE(bar.isSettled());
    EXPECT_EQ(bar.value(), 0.7);
    // Without this rule the NaN would spread through the interpolation into the shown value.
    bar.setTarget(std::numeric_limits<double>::quiet_NaN());
    bar.advance(10.0);
    EXPECT_EQ(bar.value(), 0.0) << "a target that is not a number counts as 0";
}

} // namespace
} // namespace zelvor::ui
