/*
 * Finds breaks in a recorded tone and sorts out those that another recording also has. judge()
 * scans the samples twice, once for prediction errors and once for silent runs, then sorts and
 * merges both sets of intervals into glitches. judgeRecording() wraps it for a whole recording,
 * cutting out the part to judge with soundingPart() and shifting the positions back. Two
 * comparisons work on such lists: unexplainedGlitches() aligns recordings by their glitches alone,
 * unwitnessedGlitches() by identical samples through sameSamplesOffset().
 */
#include "support/glitch_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <numbers>

namespace zelvor::test {
namespace {

/// Below this share of the amplitude a sample counts as silent.
constexpr double kNearZero = 0.05;
/// A silent run longer than this share of a period is a gap.
constexpr double kLongestSilentRun = 0.125;
/// What is off within this time of something else off belongs to the same glitch.
constexpr double kMergeSeconds = 0.03;

struct Interval
{
    std::size_t begin;
    std::size_t end; ///< one past the last sample
};

/// The median of the largest magnitudes of consecutive whole periods (of the whole range when it
/// is shorter than a period): a few glitches do not move it.
double medianPeak(std::span<const float> samples, std::size_t period)
{
    std::vector<float> peaks;
    for (std::size_t begin = 0; begin < samples.size(); begin += period) {
        // A short tail is skipped because it may hold no peak, but it is used when it is all there
        // is.
        if (!peaks.empty() && samples.size() - begin < period) {
            break;
        }
        const auto block = samples.subspan(begin, std::min(period, samples.size() - begin));
        float peak = 0.0F;
        for (const float sample : block) {
            peak = std::max(peak, std::abs(sample));
        }
        peaks.push_back(peak);
    }
    if (peaks.empty()) {
        return 0.0;
    }
    // For an even count this is the upper of the two middle peaks: of four, the third smallest.
    const auto middle = peaks.begin() + static_cast<std::ptrdiff_t>(peaks.size() / 2);
    std::nth_element(peaks.begin(), middle, peaks.end());
    return *middle;
}

} // namespace

GlitchDetector::GlitchDetector(double frequency, double sampleRate, double threshold)
    : m_frequency(frequency), m_sampleRate(sampleRate), m_threshold(threshold)
{}

ToneJudgement GlitchDetector::judge(std::span<const float> samples) const
{
    ToneJudgement judgement;
    if (samples.empty()) {
        return judgement;
    }
    const double periodLength = m_sampleRate / m_frequency;
    // At 48000 Hz and 440 Hz, 109.09 samples become 109; at least one, or medianPeak() would never
    // advance.
    const auto period = std::max<std::size_t>(1, std::lround(periodLength));
    judgement.amplitude = medianPeak(samples, period);
    // Returning here also keeps the amplitude below from being a zero divisor.
    if (!(judgement.amplitude > 0.0)) {
        // No tone at all: the whole range is one gap.
        judgement.glitches.push_back({0, samples.size()});
        return judgement;
    }

    std::vector<Interval> off;
    const double twoCos = 2.0 * std::cos(2.0 * std::numbers::pi * m_frequency / m_sampleRate);
    // One stray sample can spoil three predictions, its own and the two it feeds, so a click shows
    // up as several adjacent intervals until the merge. The first two samples have no prediction
    // and are covered only by the silence scan.
    for (std::size_t n = 2; n < samples.size(); ++n) {
        const double predicted = twoCos * samples[n - 1] - samples[n - 2];
        const double error = std::abs(samples[n] - predicted) / judgement.amplitude;
        // Keeps an infinite or not-a-number error out of the reported maximum; the sample is still
        // marked off below.
        if (std::isfinite(error)) {
            judgement.largestError = std::max(judgement.largestError, error);
        }
        // Written so that a sample that is not a number counts as off.
        if (!(error <= m_threshold)) {
            off.push_back({n, n + 1});
        }
    }

    const double silent = kNearZero * judgement.amplitude;
    const double longestRun = kLongestSilentRun * periodLength;
    std::size_t runStart = 0;
    // Runs one step past the end, so a silent run that reaches the last sample is closed too.
    for (std::size_t n = 0; n <= samples.size(); ++n) {
        if (n < samples.size() && std::abs(samples[n]) <= silent) {
            continue;
        }
        // At 48000 Hz and 440 Hz the limit is 13.6 samples, so 13 silent samples in a row pass and
        // 14 are a gap.
        if (double(n - runStart) > longestRun) {
            off.push_back({runStart, n});
        }
        runStart = n + 1;
    }

    // The silent runs were added after the prediction errors, and the merge below needs one list
    // in order of start.
    std::sort(off.begin(), off.end(), [](const Interval& a, const Interval& b) {
        return a.begin < b.begin;
    });
    // At 48000 Hz this is 1440 samples; the period wins only for tones below about 33 Hz.
    const auto mergeDistance =
        std::max(period, static_cast<std::size_t>(std::lround(kMergeSeconds * m_sampleRate)));
    std::vector<Interval> merged;
    for (const Interval& interval : off) {
        if (!merged.empty() && interval.begin <= merged.back().end + mergeDistance) {
            // A long silence may already reach past the end of a single-sample interval that began
            // within it, hence the larger end.
            merged.back().end = std::max(merged.back().end, interval.end);
        } else {
            merged.push_back(interval);
        }
    }
    for (const Interval& interval : merged) {
        judgement.glitches.push_back({interval.begin, interval.end - interval.begin});
    }
    return judgement;
}

std::span<const float> soundingPart(std::span<const float> samples, float level, std::size_t margin)
{
    const auto onset = std::find_if(samples.begin(), samples.end(), [level](float sample) {
        return std::abs(sample) >= level;
    });
    const auto first = static_cast<std::size_t>(onset - samples.begin());
    // Tested before the subtraction below, which would otherwise wrap around in unsigned
    // arithmetic. With a margin of 100, 200 samples from the onset give nothing and 201 give one.
    if (onset == samples.end() || samples.size() - first <= 2 * margin) {
        return {};
    }
    return samples.subspan(first + margin, samples.size() - first - 2 * margin);
}

JudgedRecording judgeRecording(std::span<const float> recording,
                               const GlitchDetector& detector,
                               float level,
                               std::size_t margin)
{
    JudgedRecording judged;
    const auto part = soundingPart(recording, level, margin);
    if (part.empty()) {
        return judged;
    }
    judged.judgement = detector.judge(part);
    // The part is a view into the recording, so the pointer difference is its start: if it begins
    // at 5000, a glitch at 30 in it moves to 5030.
    const auto start = static_cast<std::size_t>(part.data() - recording.data());
    judged.glitches = judged.judgement.glitches;
    for (Glitch& glitch : judged.glitches) {
        glitch.position += start;
    }
    return judged;
}

std::vector<Glitch> unexplainedGlitches(const std::vector<Glitch>& ours,
                                        const std::vector<Glitch>& reference,
                                        std::ptrdiff_t roughOffset,
                                        std::size_t radius,
                                        std::size_t tolerance)
{
    const auto at = [](const Glitch& glitch) {
        return static_cast<std::ptrdiff_t>(glitch.position);
    };
    const auto explains = [&](const Glitch& glitch, std::ptrdiff_t offset) {
        return std::any_of(reference.begin(), reference.end(), [&](const Glitch& theirs) {
            return std::abs(at(theirs) - (at(glitch) + offset)) <=
                   static_cast<std::ptrdiff_t>(tolerance);
        });
    };
    const auto unexplainedWith = [&](std::ptrdiff_t offset) {
        std::vector<Glitch> left;
        std::copy_if(ours.begin(), ours.end(), std::back_inserter(left), [&](const Glitch& g) {
            return !explains(g, offset);
        });
        return left;
    };
    // Every pairing of a glitch of ours with one of the reference near the rough offset is a
    // candidate for the true offset.
    std::vector<Glitch> best = unexplainedWith(roughOffset);
    for (const Glitch& glitch : ours) {
        for (const Glitch& theirs : reference) {
            // With ours at 1000 and theirs at 1480 the candidate is 480; a rough offset of 500 and
            // a radius of 50 let it be tried.
            const std::ptrdiff_t offset = at(theirs) - at(glitch);
            if (std::abs(offset - roughOffset) > static_cast<std::ptrdiff_t>(radius)) {
                continue;
            }
            std::vector<Glitch> left = unexplainedWith(offset);
            // Strictly fewer, so a tie keeps the rough offset or the candidate found first.
            if (left.size() < best.size()) {
                best = std::move(left);
            }
        }
    }
    return best;
}

std::optional<std::ptrdiff_t> sameSamplesOffset(std::span<const float> ours,
                                                std::span<const float> reference,
                                                std::size_t end,
                                                std::size_t window,
                                                std::ptrdiff_t guess,
                                                std::size_t radius)
{
    // An empty window would match anywhere, and an end before the window would wrap the
    // subtraction below.
    if (window == 0 || end < window || end > ours.size()) {
        return std::nullopt;
    }
    const auto start = static_cast<std::ptrdiff_t>(end - window);
    const auto size = static_cast<std::ptrdiff_t>(reference.size());
    const auto reach = static_cast<std::ptrdiff_t>(radius);
    // The range covers the places where a match may start, plus one window for its length. With
    // end 5000, window 1000, guess 200 and radius 100 it is 4100 to 5300, so offsets from 100 to
    // 300 can be found.
    const std::ptrdiff_t first = std::clamp<std::ptrdiff_t>(start + guess - reach, 0, size);
    const std::ptrdiff_t last = std::clamp<std::ptrdiff_t>(
        start + guess + reach + static_cast<std::ptrdiff_t>(window), first, size);
    const auto needle = ours.subspan(end - window, window);
    const auto range =
        reference.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first));
    // Compares bits, so a not-a-number matches itself and 0.0 differs from -0.0; the first match,
    // at the lowest offset, wins.
    const auto found =
        std::search(range.begin(), range.end(), needle.begin(), needle.end(), [](float a, float b) {
            return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
        });
    if (found == range.end()) {
        return std::nullopt;
    }
    return first + (found - range.begin()) - start;
}

std::vector<Glitch> unwitnessedGlitches(std::span<const float> samples,
                                        const std::vector<Glitch>& ours,
                                        std::span<const Witness> witnesses,
                                        std::size_t window,
                                        std::size_t radius,
                                        std::size_t reach)
{
    std::vector<bool> explained(ours.size(), false);
    for (const Witness& witness : witnesses) {
        // Carried from glitch to glitch, so the radius need only cover the shift since the last
        // match; this relies on ours being in order.
        std::ptrdiff_t offset = witness.roughOffset;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const std::size_t position = ours[i].position;
            // With a window of 4800 and a glitch at 10000, samples 4720 to 9519 are compared,
            // clear of the break itself. Near the start the window does not fit, so the last
            // offset stands.
            const std::size_t end = position > window / 10 ? position - window / 10 : 0;
            offset = sameSamplesOffset(samples, witness.samples, end, window, offset, radius)
                         .value_or(offset);
            const std::ptrdiff_t there = static_cast<std::ptrdiff_t>(position) + offset;
            if (there < 0 || there >= static_cast<std::ptrdiff_t>(witness.samples.size())) {
                continue; // it did not record there
            }
            // What an earlier witness explained stays explained.
            explained[i] =
                explained[i] ||
                std::any_of(
                    witness.glitches.begin(), witness.glitches.end(), [&](const Glitch& theirs) {
                        return std::abs(static_cast<std::ptrdiff_t>(theirs.position) - there) <=
                               static_cast<std::ptrdiff_t>(reach);
                    });
        }
    }
    std::vector<Glitch> left;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (!explained[i]) {
            left.push_back(ours[i]);
        }
    }
    return left;
}

std::ostream& operator<<(std::ostream& out, const Glitch& glitch)
{
    return out << "{at sample " << glitch.position << ", " << glitch.length << " samples}";
}

std::ostream& operator<<(std::ostream& out, const ToneJudgement& judgement)
{
    out << "amplitude " << judgement.amplitude << ", largest prediction error "
        << 100.0 * judgement.largestError << " % of it, " << judgement.glitches.size()
        << " glitches";
    constexpr std::size_t kShown = 20;
    for (std::size_t i = 0; i < std::min(kShown, judgement.glitches.size()); ++i) {
        out << ' ' << judgement.glitches[i];
    }
    if (judgement.glitches.size() > kShown) {
        out << " ...";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const JudgedRecording& judged)
{
    // The copy lets the printer for ToneJudgement be reused with positions in the whole recording.
    ToneJudgement whole = judged.judgement;
    whole.glitches = judged.glitches;
    return out << whole;
}

} // namespace zelvor::test
