#pragma once

#include "ui/view_models/meter_animation.h"
#include "ui/view_models/meter_scale.h"
#include "ui/view_models/theme_color.h"

#include <QString>

#include <array>

namespace zelvor::ui {

// The "Levels" card: per channel a bar for the RMS level, a tick for the held peak and a read-out
// of the RMS level, over a row of dB marks. The card has no state of its own: the held peak and
// its fall come with the levels from the broadcast's level meter. What it keeps between frames is
// only the glide of its bar and tick (LevelChannelMotion).

/// Levels shown as an empty and as a full bar, in dBFS.
inline constexpr float kLevelMinDb = -60.0F;
inline constexpr float kLevelMaxDb = 0.0F;

/// The level bar's gradient, from its leading to its trailing edge. It spans the bar as drawn
/// (W × fraction wide), not the track. The tray panel's compact meters use it too.
inline constexpr std::array<GradientStop, 6> kLevelGradient{{
    {0.0, ThemeColor::green},
    {0.6, ThemeColor::green},
    {0.8, ThemeColor::yellow},
    {0.9, ThemeColor::orange},
    {0.95, ThemeColor::red},
    {1.0, ThemeColor::red},
}};

// Layout of a meter row: the channel letter's column, the read-out's column, the space between.
inline constexpr double kLevelLetterWidth = 14.0;
inline constexpr double kLevelReadoutWidth = 44.0;
inline constexpr double kLevelRowSpacing = 6.0;
inline constexpr double kLevelBarHeight = 12.0;
inline constexpr double kLevelPeakTickWidth = 2.0;
// How long the bar and the peak tick glide to a new reading.
inline constexpr double kLevelBarGlideSeconds = 0.05;
inline constexpr double kLevelPeakGlideSeconds = 0.1;

/// The four levels the card shows, in dBFS (-160 while nothing is measured).
struct LevelMeterInputs
{
    float leftRms = -160.0F;
    float rightRms = -160.0F;
    float peakLeft = -160.0F;
    float peakRight = -160.0F;
};

/// One channel's meter row.
struct LevelChannelPresentation
{
    /// "L" or "R".
    QString letter;
    /// The RMS bar's length as a share of the track (0 to 1).
    double barFraction = 0.0;
    /// Whether the peak tick is drawn at all (only once the peak is off the very start).
    bool showsPeak = false;
    /// Where the peak tick stands (0 to 1), meaningful when showsPeak.
    double peakFraction = 0.0;
    ThemeColor peakColour = ThemeColor::green;
    /// The RMS level: "-inf" at or below -60 dBFS, else "+1.5", "-18.2".
    QString readout;
    /// Red when the RMS level is above -3 dBFS.
    ThemeColor readoutColour = ThemeColor::secondaryLabel;
    /// "Left channel level" or "Right channel level".
    QString accessibleLabel;
    /// "-18.2 dBFS, peak -6.0".
    QString accessibleValue;

    friend bool operator==(const LevelChannelPresentation&,
                           const LevelChannelPresentation&) = default;
};

struct LevelMeterPresentation
{
    /// Left, then right.
    std::array<LevelChannelPresentation, 2> channels;
};

/// The parts of the card that never change.
struct LevelMeterCard
{
    QString title;
    QString iconSymbol;
    /// The dB marks under the bars, left to right.
    std::array<ScaleMark, 7> scaleMarks;
};

const LevelMeterCard& levelMeterCard();

/// The card for `in`, written into `out` so that a painter can keep one presentation for all its
/// frames.
void presentLevelMeter(const LevelMeterInputs& in, LevelMeterPresentation& out);
LevelMeterPresentation presentLevelMeter(const LevelMeterInputs& in);

/// The colour of a peak tick standing at `peakFraction`: red above 0.95, orange above 0.8, else
/// green.
ThemeColor levelPeakColour(double peakFraction);

/// The RMS bar's width on a track `trackWidth` wide.
double levelBarWidth(double barFraction, double trackWidth);
/// The peak tick's leading x on a track `trackWidth` wide: centred on its place, but never left
/// of the track's start.
double levelPeakTickX(double peakFraction, double trackWidth);
/// The leading x of a scale mark's text in the scale row `rowWidth` wide.
double levelScaleMarkX(double fraction, double rowWidth);

/// What one channel's row shows between two readings: its bar and peak tick glide to each new
/// place, the bar evenly over 0.05 s and the tick easing out over 0.1 s. A tick that appears
/// starts where it belongs instead of gliding in from where it last stood.
class LevelChannelMotion
{
public:
    /// Takes the row's newest reading as the places to glide to.
    void follow(const LevelChannelPresentation& channel);
    /// Lets `seconds` pass.
    void advance(double seconds);

    double barFraction() const { return m_bar.value(); }
    double peakFraction() const { return m_peak.value(); }
    bool isSettled() const { return m_bar.isSettled() && m_peak.isSettled(); }

private:
    AnimatedFraction m_bar{kLevelBarGlideSeconds, AnimationCurve::linear};
    AnimatedFraction m_peak{kLevelPeakGlideSeconds, AnimationCurve::easeOut};
    bool m_peakShown = false;
};

} // namespace zelvor::ui
