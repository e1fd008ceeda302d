/*
 * Blends one system buffer and one microphone buffer per call of mix(), which measures the
 * microphone, then under the spin lock turns the settings into two plain factors and moves the
 * duck gain and the fade. The samples are worked on after the lock is released, into one of two
 * output buffers used in turn. Setters and read-outs reach the shared State under the same lock.
 * The output buffers have no lock, so mix() must stay on one thread.
 */
#include "audio/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace zelvor::audio {

namespace {

// Summed in double so that many small squares keep their precision. Samples 0.5 and -0.5 give
// sqrt(0.5 / 2) = 0.5; a buffer without frames reads as silence instead of dividing by 0.
float firstChannelRms(const common::AudioBuffer& buffer)
{
    if (buffer.channelCount() == 0 || buffer.frameCount() == 0) {
        return 0.0F;
    }
    double sum = 0.0;
    for (const float sample : buffer.channel(0)) {
        sum += double(sample) * sample;
    }
    return float(std::sqrt(sum / buffer.frameCount()));
}

} // namespace

// Holds the lock for a scope, so the early return in fadeMic() gives it back too.
class AudioMixer::SpinGuard
{
public:
    explicit SpinGuard(const AudioMixer& mixer) : m_mixer(mixer) { m_mixer.lock(); }
    ~SpinGuard() { m_mixer.unlock(); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    const AudioMixer& m_mixer;
};

AudioMixer::AudioMixer(double sampleRate, std::uint32_t channels)
    : m_sampleRate(sampleRate),
      m_channels(channels), m_outputs{common::AudioBuffer(int(channels), 512, int(sampleRate)),
                                      common::AudioBuffer(int(channels), 512, int(sampleRate))}
{}

// The acquire pairs with the release in unlock(): a holder sees what the previous one wrote to
// State. The lock is not recursive, so code that holds it must not call a getter or setter, which
// would spin forever.
void AudioMixer::lock() const
{
    // Held only for a few assignments on either side; yield rather than burn a core if the
    // other side was preempted while holding it.
    while (m_lock.test_and_set(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
}

void AudioMixer::unlock() const
{
    m_lock.clear(std::memory_order_release);
}

template <typename T>
T AudioMixer::read(T State::*field) const
{
    const SpinGuard guard(*this);
    return m_state.*field;
}

template <typename T>
void AudioMixer::write(T State::*field, T value)
{
    const SpinGuard guard(*this);
    m_state.*field = value;
}

float AudioMixer::systemGain() const
{
    return read(&State::systemGain);
}
void AudioMixer::setSystemGain(float gain)
{
    write(&State::systemGain, gain);
}
float AudioMixer::micGain() const
{
    return read(&State::micGain);
}
void AudioMixer::setMicGain(float gain)
{
    write(&State::micGain, gain);
}
bool AudioMixer::micMuted() const
{
    return read(&State::micMuted);
}
void AudioMixer::setMicMuted(bool muted)
{
    write(&State::micMuted, muted);
}
bool AudioMixer::duckingEnabled() const
{
    return read(&State::duckingEnabled);
}
void AudioMixer::setDuckingEnabled(bool enabled)
{
    write(&State::duckingEnabled, enabled);
}
float AudioMixer::duckAmount() const
{
    return read(&State::duckAmount);
}
void AudioMixer::setDuckAmount(float amount)
{
    write(&State::duckAmount, amount);
}
float AudioMixer::duckThreshold() const
{
    return read(&State::duckThreshold);
}
void AudioMixer::setDuckThreshold(float threshold)
{
    write(&State::duckThreshold, threshold);
}
float AudioMixer::duckAttack() const
{
    return read(&State::duckAttack);
}
void AudioMixer::setDuckAttack(float seconds)
{
    write(&State::duckAttack, seconds);
}
float AudioMixer::duckRelease() const
{
    return read(&State::duckRelease);
}
void AudioMixer::setDuckRelease(float seconds)
{
    write(&State::duckRelease, seconds);
}
float AudioMixer::currentDuckGain() const
{
    return read(&State::currentDuckGain);
}
bool AudioMixer::isFading() const
{
    return read(&State::isFading);
}
float AudioMixer::micFadeLevel() const
{
    return read(&State::micFadeCurrent);
}
float AudioMixer::micFadeTarget() const
{
    return read(&State::micFadeTarget);
}

// A new fade starts from the level reached so far, so turning one around midway makes no jump.
// From 0 to 1 in 0.3 s at 48000 Hz the rate is 1 / 14400 per frame, about 0.036 per 512-frame
// cycle.
void AudioMixer::fadeMic(float target, float duration)
{
    const SpinGuard guard(*this);
    m_state.micFadeTarget = target;
    const float distance = std::abs(target - m_state.micFadeCurrent);
    // Written as a negation so that a NaN duration also lands here, as 0 and negative ones do, and
    // never reaches the division.
    if (distance < 0.001F || !(duration > 0.0F)) {
        m_state.micFadeCurrent = target;
        m_state.isFading = false;
        return;
    }
    m_state.micFadeRate = float(distance / (m_sampleRate * duration));
    m_state.isFading = true;
}

void AudioMixer::setMicFadeImmediate(float level)
{
    const SpinGuard guard(*this);
    m_state.micFadeCurrent = level;
    m_state.micFadeTarget = level;
    m_state.isFading = false;
}

// The caller holds the lock. The rate has no sign: the side the target lies on picks the
// direction, and min or max keeps a long step from passing it.
void AudioMixer::advanceMicFade(State& state, int sampleCount)
{
    if (!state.isFading) {
        return;
    }
    const float step = state.micFadeRate * float(sampleCount);
    if (state.micFadeCurrent < state.micFadeTarget) {
        state.micFadeCurrent = std::min(state.micFadeTarget, state.micFadeCurrent + step);
    } else {
        state.micFadeCurrent = std::max(state.micFadeTarget, state.micFadeCurrent - step);
    }
    if (std::abs(state.micFadeTarget - state.micFadeCurrent) < 0.001F) {
        state.micFadeCurrent = state.micFadeTarget;
        state.isFading = false;
    }
}

// The caller holds the lock. A micFrames of -1 means no microphone buffer, which releases toward 1
// over the system's frames; 0 means a buffer without frames, which leaves the gain as it is while
// ducking is on.
void AudioMixer::updateDucking(State& state, float micLevel, int micFrames, int systemFrames) const
{
    if (!state.duckingEnabled) {
        state.currentDuckGain = std::min(1.0F, state.currentDuckGain + 0.01F);
        return;
    }
    float target = 1.0F;
    int frames = systemFrames;
    if (micFrames >= 0) {
        target = micLevel > state.duckThreshold ? state.duckAmount : 1.0F;
        frames = micFrames;
    }
    if (frames <= 0) {
        return;
    }
    const float timeConstant =
        target < state.currentDuckGain ? state.duckAttack : state.duckRelease;
    // The share of the remaining distance covered in this block; the block's length is part of it,
    // so the speed does not hang on the cycle size. 512 frames with an attack of 0.05 s at 48000
    // Hz give 1 - exp(-0.213) = 0.192, which takes the gain from 1 toward 0.3 to 0.866.
    const double coefficient =
        1.0 - std::exp(-double(frames) / (double(timeConstant) * m_sampleRate));
    state.currentDuckGain += float((target - state.currentDuckGain) * coefficient);
}

// The buffer returned still holds old samples, so the caller must write every one. Each of the two
// checks its own shape, so a change of shape allocates on the next two calls.
common::AudioBuffer& AudioMixer::nextOutput(int channels, int frames, int sampleRate)
{
    common::AudioBuffer& buffer = m_outputs[m_nextOutput];
    m_nextOutput ^= 1;
    if (buffer.channelCount() != channels || buffer.frameCount() != frames ||
        buffer.sampleRate() != sampleRate) {
        // Only when the cycle's shape changes, never in steady state.
        buffer = common::AudioBuffer(channels, frames, sampleRate);
    }
    return buffer;
}

const common::AudioBuffer* AudioMixer::applyGain(const common::AudioBuffer& input, float gain)
{
    if (gain == 1.0F) {
        return &input;
    }
    common::AudioBuffer& output =
        nextOutput(input.channelCount(), input.frameCount(), input.sampleRate());
    for (int c = 0; c < input.channelCount(); ++c) {
        const auto in = input.channel(c);
        auto out = output.channel(c);
        for (std::size_t i = 0; i < in.size(); ++i) {
            out[i] = in[i] * gain;
        }
    }
    return &output;
}

const common::AudioBuffer* AudioMixer::mix(const common::AudioBuffer* systemBuffer,
                                           const common::AudioBuffer* micBuffer)
{
    // A buffer without channels counts as absent; otherwise the index of its last channel below
    // would be -1.
    if (micBuffer && micBuffer->channelCount() == 0) {
        micBuffer = nullptr;
    }
    if (systemBuffer && systemBuffer->channelCount() == 0) {
        systemBuffer = nullptr;
    }
    // The level comes from the microphone itself, before gain, mute and fade.
    const float micLevel = micBuffer ? firstChannelRms(*micBuffer) : 0.0F;

    float micScale = 0.0F;
    float systemScale = 1.0F;
    const int frames = systemBuffer && micBuffer
                           ? std::min(systemBuffer->frameCount(), micBuffer->frameCount())
                           : 0;
    {
        const SpinGuard guard(*this);
        // Taken before advanceMicFade(), so one factor holds for the whole buffer and the fade
        // moves in steps of one cycle.
        micScale = m_state.micMuted ? 0.0F : m_state.micGain * m_state.micFadeCurrent;
        updateDucking(m_state,
                      micLevel,
                      micBuffer ? micBuffer->frameCount() : -1,
                      systemBuffer ? systemBuffer->frameCount() : 0);
        systemScale = m_state.systemGain * m_state.currentDuckGain;
        if (systemBuffer && micBuffer) {
            advanceMicFade(m_state, frames);
        }
    }

    if (systemBuffer && micBuffer) {
        common::AudioBuffer& output = nextOutput(int(m_channels), frames, int(m_sampleRate));
        const int systemLast = systemBuffer->channelCount() - 1;
        const int micLast = micBuffer->channelCount() - 1;
        // A mono microphone (micLast 0) feeds both outputs of a stereo mix, since min(1, 0) is 0.
        for (int c = 0; c < int(m_channels); ++c) {
            const auto system = systemBuffer->channel(std::min(c, systemLast));
            const auto mic = micBuffer->channel(std::min(c, micLast));
            auto out = output.channel(c);
            for (int i = 0; i < frames; ++i) {
                out[i] = system[i] * systemScale + mic[i] * micScale;
            }
        }
        return &output;
    }
    if (systemBuffer) {
        return applyGain(*systemBuffer, systemScale);
    }
    if (micBuffer) {
        return applyGain(*micBuffer, micScale);
    }
    return nullptr;
}

} // namespace zelvor::audio
