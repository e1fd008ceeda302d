#pragma once

#include "ui/view_models/meter_scale.h"
#include "ui/view_models/theme_color.h"

#include <QString>

#include <array>
#include <span>

namespace zelvor::ui {

// The "Spectrum" card: one bar per analyser band, lowest band on the left, over a row of
// frequency labels on a logarithmic axis from 20 Hz to 20 kHz. It shows only the bands it is
// handed and reads nothing else.

/// Band levels shown as an empty and as a full bar, in dB.
inline constexpr float kSpectrumFloorDb = -80.0F;
inline constexpr float kSpectrumCeilingDb = 0.0F;
/// The most bars one presentation holds: the analyser's band count.
inline constexpr int kSpectrumMaxBars = 64;
/// Space between two bars.
inline constexpr double kSpectrumBarSpacing = 1.0;
inline constexpr double kSpectrumGraphHeight = 64.0;
/// The bars glide to each new set of bands together, evenly over this time.
inline constexpr double kSpectrumGlideSeconds = 0.05;

/// Each bar's gradient, from its bottom to its top. It spans the bar as drawn (a short bar holds
/// the whole gradient in its own height).
inline constexpr std::array<GradientStop, 6> kSpectrumGradient{{
    {0.0, ThemeColor::green},
    {0.4, ThemeColor::green},
    {0.65, ThemeColor::yellow},
    {0.8, ThemeColor::orange},
    {0.95, ThemeColor::red},
    {1.0, ThemeColor::red},
}};

/// One label of the frequency row.
struct FrequencyLabel
{
    QString text;
    double hertz = 0.0;
    /// Where the label's centre stands across the row (0 at 20 Hz, 1 at 20 kHz).
    double position = 0.0;
};

/// The parts of the card that never change.
struct SpectrumCard
{
    QString title;
    QString iconSymbol;
    QString accessibleLabel;
    /// "50" to "20k", left to right.
    std::array<FrequencyLabel, 9> frequencyLabels;
};

const SpectrumCard& spectrumCard();

/// The bar graph for one set of bands. Its size is fixed, so a painter can keep one for all its
/// frames and no frame allocates.
struct SpectrumPresentation
{
    /// The bars drawn: the first `barsDrawn` entries of `fractions`. As many as there are bands,
    /// but no more than the bar count asked for (nor than kSpectrumMaxBars).
    int barsDrawn = 0;
    /// Each drawn bar's height as a share of the graph's height (0 to 1).
    std::array<double, kSpectrumMaxBars> fractions{};
    /// The card's accessibility value: how loud the loudest band is, in words.
    QString peakDescription;
};

/// The bars for `bands` (dB, lowest band first) with room for `barCount` bars. Bars are drawn for
/// the first bands only, but the loudest of all bands sets the description. A band that is not a
/// number counts as the floor.
void presentSpectrum(std::span<const float> bands, int barCount, SpectrumPresentation& out);

/// Where a band level stands on its bar (0 to 1); what is not a number reads 0.
double spectrumFraction(float db);
/// "No signal" when there are no bands, else by the loudest band: "Silent" up to -60 dB, "Quiet
/// signal" up to -30, "Moderate signal" up to -12, "Loud signal" up to -3, above that "Very loud
/// signal, near clipping".
QString spectrumPeakDescription(std::span<const float> bands);

/// Each bar's width in a graph `graphWidth` wide shared among `barCount` bars (spaced 1 apart),
/// never less than 1. It depends on the bar count asked for, not on the bars drawn: fewer bands
/// make a narrower row, not wider bars.
double spectrumBarWidth(double graphWidth, int barCount);
/// A bar's height in a graph `graphHeight` high: never less than 1, so a silent band still shows.
double spectrumBarHeight(double fraction, double graphHeight);
/// The x of the first bar's leading edge: the row of `barsDrawn` bars is centred in the graph.
/// Negative when the row is wider than the graph, which clips it on both sides.
double spectrumFirstBarX(double graphWidth, int barsDrawn, double barWidth);

/// The bar graph between two sets of bands: whenever the bands change, every bar glides from the
/// height shown at that moment to its new one, all together and evenly over 0.05 s. Bars that
/// were not drawn before appear at their height at once. Fixed in size, like the presentation.
class SpectrumMotion
{
public:
    /// Takes the newest bars as the heights to glide to; the same bars again change nothing.
    void follow(const SpectrumPresentation& bars);
    /// Lets `seconds` pass; a negative delta or one that is not finite counts as none.
    void advance(double seconds);

    int barsDrawn() const { return m_barsDrawn; }
    /// The height to draw now for bar `bar` (0 for a bar not drawn).
    double fraction(int bar) const;
    bool isSettled() const { return m_elapsed >= kSpectrumGlideSeconds; }

private:
    std::array<double, kSpectrumMaxBars> m_from{};
    std::array<double, kSpectrumMaxBars> m_to{};
    int m_barsDrawn = 0;
    double m_elapsed = kSpectrumGlideSeconds;
};

} // namespace zelvor::ui
