/*
 * Turns band levels in dB into bar heights, bar geometry and a loudness text, and animates the
 * bars between updates. presentSpectrum() fills a presentation owned by the caller, and
 * SpectrumMotion::follow() takes that as its new target. advance() then moves the time on, and
 * fraction() gives the height to draw at that moment. The geometry functions keep no state and
 * work on the numbers passed in.
 */
#include "ui/view_models/spectrum_presentation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

constexpr double kLowestHertz = 20.0;
constexpr double kHighestHertz = 20000.0;

// Equal frequency ratios take equal distances: the axis spans three decades, so 200 Hz stands at
// 1/3 and 2000 Hz at 2/3. The clamp keeps the result within 0 to 1 and keeps zero or negative
// input away from the logarithm.
double frequencyPosition(double hertz)
{
    const double clamped = std::clamp(hertz, kLowestHertz, kHighestHertz);
    return (std::log10(clamped) - std::log10(kLowestHertz)) /
           (std::log10(kHighestHertz) - std::log10(kLowestHertz));
}

} // namespace

const SpectrumCard& spectrumCard()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const SpectrumCard card = [] {
        SpectrumCard c{u"Spectrum"_s,
                       u"waveform.badge.magnifyingglass"_s,
                       u"Frequency spectrum analyzer"_s,
                       {}};
        const struct
        {
            QString text;
            double hertz;
        } labels[] = {
            {u"50"_s, 50},
            {u"100"_s, 100},
            {u"200"_s, 200},
            {u"500"_s, 500},
            {u"1k"_s, 1000},
            {u"2k"_s, 2000},
            {u"5k"_s, 5000},
            {u"10k"_s, 10000},
            {u"20k"_s, 20000},
        };
        // Ties the table to the array size, so the loop neither writes past the array nor leaves
        // labels empty.
        static_assert(std::size(labels) == std::tuple_size_v<decltype(c.frequencyLabels)>);
        for (std::size_t i = 0; i < std::size(labels); ++i) {
            c.frequencyLabels[i] = {
                labels[i].text, labels[i].hertz, frequencyPosition(labels[i].hertz)};
        }
        return c;
    }();
    return card;
}

void presentSpectrum(std::span<const float> bands, int barCount, SpectrumPresentation& out)
{
    // Clamped before the cast, since a negative count would turn into a huge unsigned one. Ten
    // bands with room for 32 bars draw 10; 100 bands with the same room draw 32.
    const std::size_t asked = std::size_t(std::clamp(barCount, 0, kSpectrumMaxBars));
    out.barsDrawn = int(std::min(bands.size(), asked));
    for (int i = 0; i < out.barsDrawn; ++i) {
        out.fractions[std::size_t(i)] = spectrumFraction(bands[std::size_t(i)]);
    }
    // The caller may reuse `out`, so heights left from an earlier, longer set are cleared.
    std::fill(out.fractions.begin() + out.barsDrawn, out.fractions.end(), 0.0);
    out.peakDescription = spectrumPeakDescription(bands);
}

double spectrumFraction(float db)
{
    return meterFraction(db, kSpectrumFloorDb, kSpectrumCeilingDb);
}

QString spectrumPeakDescription(std::span<const float> bands)
{
    static const QString kNoSignal = u"No signal"_s;
    static const QString kSilent = u"Silent"_s;
    static const QString kQuiet = u"Quiet signal"_s;
    static const QString kModerate = u"Moderate signal"_s;
    static const QString kLoud = u"Loud signal"_s;
    static const QString kVeryLoud = u"Very loud signal, near clipping"_s;

    if (bands.empty()) {
        return kNoSignal;
    }
    // A band that is not a number has no level: it cannot be the loudest.
    float loudest = -std::numeric_limits<float>::infinity();
    for (const float band : bands) {
        if (band > loudest) {
            loudest = band;
        }
    }
    // The limits are inclusive: exactly -30 dB is still quiet. If no band is a number, the loudest
    // is still minus infinity and the text is "Silent".
    if (loudest <= -60.0F) {
        return kSilent;
    }
    if (loudest <= -30.0F) {
        return kQuiet;
    }
    if (loudest <= -12.0F) {
        return kModerate;
    }
    if (loudest <= -3.0F) {
        return kLoud;
    }
    return kVeryLoud;
}

double spectrumBarWidth(double graphWidth, int barCount)
{
    if (barCount <= 0) {
        return 1.0; // no bar is drawn
    }
    // There is one gap fewer than there are bars. 64 bars in a width of 319 leave 319 - 63 = 256,
    // so each is 4 wide.
    const double spacing = kSpectrumBarSpacing * (barCount - 1);
    return std::max((graphWidth - spacing) / barCount, 1.0);
}

double spectrumBarHeight(double fraction, double graphHeight)
{
    return std::max(graphHeight * fraction, 1.0);
}

double spectrumFirstBarX(double graphWidth, int barsDrawn, double barWidth)
{
    if (barsDrawn <= 0) {
        return graphWidth / 2;
    }
    // Ten bars of width 4 make a row of 40 + 9 = 49, which starts at 135 in a graph 319 wide.
    const double rowWidth = barsDrawn * barWidth + (barsDrawn - 1) * kSpectrumBarSpacing;
    return (graphWidth - rowWidth) / 2;
}

void SpectrumMotion::follow(const SpectrumPresentation& bars)
{
    const auto count = std::size_t(bars.barsDrawn);
    const bool changed =
        bars.barsDrawn != m_barsDrawn ||
        !std::equal(bars.fractions.begin(), bars.fractions.begin() + bars.barsDrawn, m_to.begin());
    if (!changed) {
        return;
    }
    // Has to run before the target, the count and the elapsed time are replaced, because
    // fraction() reads all three. A bar halfway from 0.2 to 0.6 restarts from 0.4, so it does not
    // jump.
    for (std::size_t i = 0; i < count; ++i) {
        // A bar that was not there before starts where it belongs.
        m_from[i] = int(i) < m_barsDrawn ? fraction(int(i)) : bars.fractions[i];
    }
    std::copy(bars.fractions.begin(), bars.fractions.end(), m_to.begin());
    m_barsDrawn = bars.barsDrawn;
    // When only the number of bars changed and the remaining ones already stand at their targets,
    // there is nothing to glide and the motion counts as settled at once.
    const bool moves = !std::equal(m_from.begin(), m_from.begin() + m_barsDrawn, m_to.begin());
    m_elapsed = moves ? 0.0 : kSpectrumGlideSeconds;
}

void SpectrumMotion::advance(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0) {
        return;
    }
    // Capped at the glide time, which is the value isSettled() tests for.
    m_elapsed = std::min(m_elapsed + seconds, kSpectrumGlideSeconds);
}

double SpectrumMotion::fraction(int bar) const
{
    if (bar < 0 || bar >= m_barsDrawn) {
        return 0.0;
    }
    const auto i = std::size_t(bar);
    // After 0.0125 s of the 0.05 s the progress is 0.25, so a bar going from 0.2 to 0.6 is drawn
    // at 0.3.
    const double progress = m_elapsed / kSpectrumGlideSeconds;
    return m_from[i] + (m_to[i] - m_from[i]) * std::min(progress, 1.0);
}

} // namespace zelvor::ui
