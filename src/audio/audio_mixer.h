#pragma once

#include "common/audio_buffer.h"

#include <atomic>
#include <cstdint>

namespace zelvor::audio {

/// Combines, once per capture cycle, the captured system audio and the microphone into one
/// buffer: a system gain, a microphone gain, a microphone mute, a microphone fade (a gradual
/// change of the microphone level when it is switched in or out) and automatic ducking, which
/// lowers the system audio while the microphone picks up sound.
///
/// mix():
/// - microphone gain m = 0 when muted, else micGain × the fade level before this call moves it;
/// - ducking: with ducking off the duck gain rises by 0.01 per call up to 1; with ducking on and
///   a microphone buffer it follows a one-pole curve toward duckAmount (while the RMS of the
///   microphone's first channel is above duckThreshold, whatever mute, gain and fade say) or
///   toward 1, with the time constant duckAttack while falling and duckRelease while rising;
///   with ducking on and no microphone buffer it rises toward 1 with duckRelease over the
///   system buffer's length, so switching the microphone off never leaves the music ducked;
/// - system gain s = systemGain × the duck gain;
/// - both buffers: min(frames) frames in the output format, output channel c = system channel
///   min(c, last) × s + microphone channel min(c, last) × m, and the fade moves by that many
///   frames; system only: the system buffer scaled by s (the very same buffer object when s is
///   exactly 1); microphone only: it scaled by m; neither: nothing.
///
/// Fades move linearly at |target − level| ÷ (rate × duration) per frame and end exactly on the
/// target; a fade to within 0.001 of the level sets it at once.
///
/// The buffers mix() returns (other than the system buffer itself) are the mixer's own, two in
/// turn: one stays valid until the second mix() after it. The mixer allocates only when a
/// buffer of a new size or channel count is first needed, never in steady state.
///
/// Thread: construction and the setters, fades and read-outs on the main thread; mix() on the
/// capture thread. The parameters, the duck gain and the fade sit behind a spin lock held only
/// for a few assignments, so a fade started on the main thread is never overwritten by a mix in
/// progress and the capture thread never waits for more than that.
class AudioMixer final
{
public:
    explicit AudioMixer(double sampleRate = 48000.0, std::uint32_t channels = 2);
    ~AudioMixer() = default;

    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    /// One cycle's mix (see the class comment); nullptr for nothing. Either argument may be
    /// null.
    const common::AudioBuffer* mix(const common::AudioBuffer* systemBuffer,
                                   const common::AudioBuffer* micBuffer);

    /// Moves the microphone level to target over duration seconds of mixed audio.
    void fadeMic(float target, float duration = 0.3F);
    /// Sets the microphone level at once and ends a fade.
    void setMicFadeImmediate(float level);

    float systemGain() const;
    void setSystemGain(float gain);
    float micGain() const;
    void setMicGain(float gain);
    bool micMuted() const;
    void setMicMuted(bool muted);
    bool duckingEnabled() const;
    void setDuckingEnabled(bool enabled);
    /// Gain of the system audio while ducked, linear (0.3 is -10.46 dB).
    float duckAmount() const;
    void setDuckAmount(float amount);
    /// Microphone RMS above which the system audio is ducked, linear (0.01 is -40 dBFS).
    float duckThreshold() const;
    void setDuckThreshold(float threshold);
    /// Time constant in seconds while the duck gain falls.
    float duckAttack() const;
    void setDuckAttack(float seconds);
    /// Time constant in seconds while the duck gain rises.
    float duckRelease() const;
    void setDuckRelease(float seconds);

    float currentDuckGain() const;
    bool isFading() const;
    /// The fade level in force.
    float micFadeLevel() const;
    /// The level the fade in progress ends on (the level in force when none is).
    float micFadeTarget() const;

    double outputSampleRate() const { return m_sampleRate; }
    std::uint32_t outputChannelCount() const { return m_channels; }

private:
    struct State
    {
        float systemGain = 1.0F;
        float micGain = 1.0F;
        bool micMuted = false;
        bool duckingEnabled = false;
        float duckAmount = 0.3F;
        float duckThreshold = 0.01F;
        float duckAttack = 0.05F;
        float duckRelease = 0.4F;
        float currentDuckGain = 1.0F;
        float micFadeTarget = 0.0F;
        float micFadeCurrent = 0.0F; // the microphone starts silent
        float micFadeRate = 0.0F;
        bool isFading = false;
    };

    class SpinGuard;
    void lock() const;
    void unlock() const;

    template <typename T>
    T read(T State::*field) const;
    template <typename T>
    void write(T State::*field, T value);

    common::AudioBuffer& nextOutput(int channels, int frames, int sampleRate);
    void updateDucking(State& state, float micLevel, int micFrames, int systemFrames) const;
    static void advanceMicFade(State& state, int sampleCount);
    const common::AudioBuffer* applyGain(const common::AudioBuffer& input, float gain);

    const double m_sampleRate;
    const std::uint32_t m_channels;

    mutable std::atomic_flag m_lock;
    State m_state; // guarded by m_lock

    // Capture thread only.
    common::AudioBuffer m_outputs[2];
    int m_nextOutput = 0;
};

} // namespace zelvor::audio
