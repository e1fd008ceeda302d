#pragma once

// Judges whether a recorded pure tone came through without a break. An average such as a
// frequency from zero crossings hides a gap of a few milliseconds in seconds of audio; this looks
// at every sample instead.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

namespace zelvor::test {

/// One break in a tone: its first sample, counted from the start of the judged samples, and how
/// many samples it spans (from its first to its last sample off the tone).
struct Glitch
{
    std::size_t position = 0;
    std::size_t length = 0;
};

struct ToneJudgement
{
    /// The tone's amplitude, as measured: the median of the peaks of its periods.
    double amplitude = 0.0;
    /// The largest prediction error met, relative to the amplitude (glitches included).
    double largestError = 0.0;
    std::vector<Glitch> glitches;
};

std::ostream& operator<<(std::ostream& out, const Glitch& glitch);
std::ostream& operator<<(std::ostream& out, const ToneJudgement& judgement);

/// Finds the glitches in a recording of a steady pure tone of known frequency.
///
/// A pure tone obeys x[n] = 2 cos(w) x[n-1] - x[n-2] (w = 2 pi frequency / rate) exactly, whatever
/// its amplitude and phase, so each sample is predicted from the two before it. A sample whose
/// prediction error exceeds `threshold` times the tone's amplitude is off the tone: a gap, a jump
/// of phase (samples lost or repeated), a click. A gap that starts and ends near zero crossings
/// can slip under that test, so a run of samples below 5 % of the amplitude that lasts longer than
/// an eighth of a period (a sounding tone stays there for about a sixtieth of one) also counts.
/// Whatever is off within 30 ms (or one period, if longer) of something else off is one glitch: a
/// codec spreads one break over up to a frame (Opus 20 ms, MP3 1152 samples), and a sound server
/// that drops a step of audio often inserts one again a step later.
///
/// The amplitude may drift slowly (a gain that glides is still a tone); a step in level of more
/// than `threshold` is a glitch. The caller passes only the part where the tone should sound:
/// without the lead-in before it starts and without the tail.
///
/// How small a break is found depends on the threshold and on where in the period it falls: at
/// 440 Hz and 48000 Hz, ten samples dropped right around a peak leave an error of 3.3 % of the
/// amplitude, anywhere else more; a gap of silence is found whatever its length or phase once it
/// outlasts an eighth of a period.
///
/// Thread: any; it holds nothing but its settings.
class GlitchDetector final
{
public:
    /// For audio captured from the sound server as float samples. Its own error is float rounding
    /// (PipeWire: 2e-7 of the amplitude) or the quantisation of a 16-bit sink (PulseAudio's null
    /// sink: 0.074 % measured on a tone of amplitude 0.08, 0.08 % at most); the threshold stays
    /// six times above that, and misses one dropped sample only right around a peak.
    static constexpr double kCapturedThreshold = 0.005;

    /// For a tone that went through a lossy codec and was decoded again. The largest prediction
    /// errors measured on a clean 440 Hz tone, over the steady middle of the stream:
    ///   the stream of the end-to-end test (capture, loudness normalisation, our encoders at
    ///   128 kbit/s, MP3 at 44100 Hz, decoded by ffmpeg): Opus 0.088 %, MP3 0.075 % on PulseAudio,
    ///   where the sink's 16-bit quantisation dominates; Opus 0.14 %, MP3 0.06 % on PipeWire;
    ///   ffmpeg's libopus and libmp3lame at 128 kbit/s: 0.07 % and 0.05 % from a 16-bit tone,
    ///   0.001 % and 0.009 % from a float one.
    /// The threshold stays seven times above the largest; ten dropped samples (3.3 % at the least,
    /// at 440 Hz) still exceed it wherever they fall.
    static constexpr double kDecodedThreshold = 0.01;

    GlitchDetector(double frequency, double sampleRate, double threshold);

    ToneJudgement judge(std::span<const float> samples) const;

private:
    double m_frequency;
    double m_sampleRate;
    double m_threshold;
};

/// The glitches of `ours` that a reference recording of the same sound does not explain: those
/// with no glitch of the reference within `tolerance` samples of the same place. Position p in
/// ours is p + offset in the reference, where offset is within `radius` of `roughOffset` (the
/// two started at times known only roughly); the offset taken is the one that explains the most.
/// Both lists hold positions in their own recording, in order.
std::vector<Glitch> unexplainedGlitches(const std::vector<Glitch>& ours,
                                        const std::vector<Glitch>& reference,
                                        std::ptrdiff_t roughOffset,
                                        std::size_t radius,
                                        std::size_t tolerance);

/// Where the `window` samples of `ours` that end at `end` lie in `reference`, found bit for bit
/// within `radius` of the offset `guess`: two recordings of the same stream in the same format
/// hold the same samples wherever neither broke. The offset to add to a position of ours, or none
/// when the reference does not hold them there (or `end` is before `window`). A tone whose
/// samples repeat within the radius (a period of a whole number of samples) lines up ambiguously.
std::optional<std::ptrdiff_t> sameSamplesOffset(std::span<const float> ours,
                                                std::span<const float> reference,
                                                std::size_t end,
                                                std::size_t window,
                                                std::ptrdiff_t guess,
                                                std::size_t radius);

/// Another recording of the same output, made beside ours by a plain client of the sound server:
/// its samples, its glitches (positions in it, in order), and roughly where ours lies in it
/// (position p of ours is about p + roughOffset there).
struct Witness
{
    std::span<const float> samples;
    std::vector<Glitch> glitches;
    std::ptrdiff_t roughOffset = 0;
};

/// The glitches of `ours` (positions in `samples`, in order) that no witness explains: the sound
/// server's own breaks reach its recorders in slightly different ways (one may get a turn less
/// than another, or its silence a turn later), so a glitch is the server's when a witness has one
/// within `reach` samples of the same place. Each glitch is lined up with each witness by the
/// `window` samples that end a tenth of a window before it (sameSamplesOffset, within `radius`
/// of the offset last found with that witness); where those are broken too, by that last offset.
/// A glitch of ours where a witness did not record (before it began, after it ended) is left to
/// the others.
std::vector<Glitch> unwitnessedGlitches(std::span<const float> samples,
                                        const std::vector<Glitch>& ours,
                                        std::span<const Witness> witnesses,
                                        std::size_t window,
                                        std::size_t radius,
                                        std::size_t reach);

/// The part of a recording to judge: from `margin` samples after the first sample whose magnitude
/// reaches `level` (where the tone starts) to `margin` samples before the end. Empty when the tone
/// never starts or what is left is shorter than that.
std::span<const float>
soundingPart(std::span<const float> samples, float level, std::size_t margin);

/// A recording of a tone judged over its sounding part (soundingPart with `level` and `margin`),
/// and the same glitches at their places in the whole recording. Nothing is judged when the tone
/// never sounds.
struct JudgedRecording
{
    ToneJudgement judgement;
    std::vector<Glitch> glitches;
};

JudgedRecording judgeRecording(std::span<const float> recording,
                               const GlitchDetector& detector,
                               float level,
                               std::size_t margin);

/// Its amplitude, largest error and glitches, these at their places in the whole recording.
std::ostream& operator<<(std::ostream& out, const JudgedRecording& judged);

} // namespace zelvor::test
