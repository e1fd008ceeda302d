#include "audio/audio_capture_manager.h"

#include "audio/audio_mixer.h"
#include "audio/internal/clock_bridge.h"
#include "audio/internal/coincident_loss.h"
#include "audio/internal/silence_episodes.h"
#include "audio/internal/starvation_log.h"
#include "audio/microphone_manager.h"
#include "common/logging.h"
#include "common/main_thread_hop.h"
#include "common/realtime/parameter_snapshot.h"

#include <atomic>
#include <utility>
#include <vector>

ZELVOR_LOGGING_CATEGORY(lcAudioCapture, "AudioCapture")

using namespace Qt::StringLiterals;

namespace zelvor::audio {

namespace {

constexpr int kCycleFrames = ProcessTapManager::kCycleFrames;

// The microphone runs on its device's clock, the cycles on the output's: its frames are
// resampled to the cycles' pace. 4096 frames (85 ms) of delay are held: on PipeWire a
// microphone's deliveries wander some 30 ms against the output's monitor that paces the cycles,
// more on a loaded machine, and the loop strays a few milliseconds while it learns the drift.
// After each run-dry the reserve doubles, up to 24000 frames (500 ms, as for application streams),
// so a loaded machine costs a gap or two, not one every few seconds. A second of room, as the
// cycles' own clock stream has; trimmed back above half a second.
constexpr std::size_t kMicReserveFrames = 4096;
constexpr std::size_t kMicMaxReserveFrames = 24000;

internal::ClockBridge::Settings microphoneBridge()
{
    internal::ClockBridge::Settings settings;
    settings.channels = kStreamChannels;
    settings.sampleRate = kStreamSampleRate;
    settings.cycleFrames = std::size_t(kCycleFrames);
    settings.targetFrames = kMicReserveFrames;
    settings.maxTargetFrames = kMicMaxReserveFrames;
    settings.capacityFrames = 48000;
    settings.highWaterFrames = 24000;
    return settings;
}

common::Clock& systemClock()
{
    static common::SystemClock clock;
    return clock;
}

} // namespace

class AudioCaptureManager::Impl
{
public:
    Impl(std::shared_ptr<AudioBackend> backend, CycleDriver driver, common::Clock* clock)
        : tap(backend, driver, clock), starvationLog(clock ? *clock : systemClock()),
          microphone(std::move(backend), kStreamSampleRate, kStreamChannels),
          mixer(kStreamSampleRate, kStreamChannels), micBridge(microphoneBridge()),
          micBuffer(int(kStreamChannels), kCycleFrames, int(kStreamSampleRate)),
          callback(BufferCallback{})
    {
        micBridge.reportEpisodesTo(&micEpisodes);
    }

    bool startMicrophone();
    void stopMicrophone();
    void onTapBuffer(const common::AudioBuffer& system);
    /// What each track lost over its life: silence that stood in for its audio, and audio thrown
    /// away.
    std::uint64_t tapLostFrames() const { return tap.starvedFrames() + tap.droppedFrames(); }
    std::uint64_t micLostFrames() const
    {
        return micBridge.starvedFrames() + micBridge.droppedFrames();
    }
    void
    reportCaptureLost(std::uint64_t capture, const QString& source, const QString& reason) const;

    ProcessTapManager tap;
    internal::StarvationLog starvationLog;
    MicrophoneManager microphone;
    AudioMixer mixer;
    ErrorCallback onError;
    bool capturing = false;
    std::uint64_t captureCount = 0; // counts starts, so a late report of an earlier one is ignored
    common::MainThreadHop hop;

    // The microphone's frames, from its stream (producer) to the capture cycle (consumer), and
    // the gaps in them and the stretches of them it threw away, on their way to the log. They
    // go in only while a tap runs, whose cycles take them out: a microphone switched on while
    // nothing captures (the tap could not be made) sends its audio nowhere and loses nothing.
    internal::ClockBridge micBridge;
    internal::SilenceEpisodes micEpisodes;
    std::atomic<bool> micFlowing{false};
    std::atomic<bool> tapRunning{false};
    common::AudioBuffer micBuffer; // capture cycle only
    // A moment lost on the captured audio and the microphone at once counts once.
    internal::CoincidentLoss coincidentLoss;

    // Replaced on the main thread while the capture cycle calls it.
    common::ParameterSnapshot<BufferCallback> callback;
};

bool AudioCaptureManager::Impl::startMicrophone()
{
    internal::ClockBridge* bridge = &micBridge;
    std::atomic<bool>* cycling = &tapRunning;
    microphone.setOnAudioBuffer([bridge, cycling](const float* interleaved, std::size_t frames) {
        if (cycling->load(std::memory_order_acquire)) {
            bridge->write(interleaved, frames);
        }
    });
    const auto started = microphone.start();
    if (!started) {
        const QString text = started.error().description();
        qCWarning(lcAudioCapture, "Failed to start microphone: %s", qUtf8Printable(text));
        if (onError) {
            onError(text);
        }
        return false;
    }
    micFlowing.store(true, std::memory_order_release);
    return true;
}

void AudioCaptureManager::Impl::stopMicrophone()
{
    micFlowing.store(false, std::memory_order_release);
    microphone.stop();
}

void AudioCaptureManager::Impl::onTapBuffer(const common::AudioBuffer& system)
{
    const common::AudioBuffer* mic = nullptr;
    if (micFlowing.load(std::memory_order_acquire) && system.frameCount() == kCycleFrames) {
        // A cycle's worth of the microphone, resampled to the output's clock: nothing repeats,
        // nothing is skipped; silence while the microphone has not delivered enough yet.
        micBridge.read(micBuffer);
        mic = &micBuffer;
    } else {
        // Whatever a microphone that was switched off left behind (nothing to do when none).
        micBridge.clear();
    }
    coincidentLoss.note(tapLostFrames(), micLostFrames(), &micEpisodes);
    const common::AudioBuffer* mixed = mixer.mix(&system, mic);
    const BufferCallback* receiver = callback.read();
    if (*receiver) {
        (*receiver)(mixed ? *mixed : system);
    }
}

void AudioCaptureManager::Impl::reportCaptureLost(std::uint64_t capture,
                                                  const QString& source,
                                                  const QString& reason) const
{
    if (!capturing || capture != captureCount) {
        return;
    }
    const QString text = u"Audio capture of \"%1\" stopped: %2. The stream carries silence until "
                         u"the broadcast is restarted."_s.arg(source, reason);
    qCWarning(lcAudioCapture, "%s", qUtf8Printable(text));
    if (onError) {
        onError(text);
    }
}

AudioCaptureManager::AudioCaptureManager(std::shared_ptr<AudioBackend> backend,
                                         CycleDriver driver,
                                         common::Clock* clock)
    : m_impl(std::make_unique<Impl>(std::move(backend), driver, clock))
{}

AudioCaptureManager::~AudioCaptureManager()
{
    stopCapture();
    m_impl->stopMicrophone();
}

void AudioCaptureManager::startCapture(const model::AudioSource& source, bool micEnabled)
{
    Impl& d = *m_impl;
    if (d.capturing) {
        return;
    }
    qCInfo(lcAudioCapture,
           "Starting audio capture for: %s, mic: %s",
           qUtf8Printable(source.name),
           micEnabled ? "true" : "false");
    Impl* impl = m_impl.get();
    d.tap.setOnAudioBuffer(
        [impl](const common::AudioBuffer& buffer) { impl->onTapBuffer(buffer); });
    // Told on the sound server's event thread; reported on this one.
    const std::uint64_t capture = ++d.captureCount;
    d.tap.setOnCaptureLost(
        [hop = d.hop.handle(), impl, capture, name = source.name](const BackendError& error) {
            hop.post([impl, capture, name, reason = error.text] {
                impl->reportCaptureLost(capture, name, reason);
            });
        });
    const auto created = d.tap.createTap(source);
    if (!created) {
        qCWarning(lcAudioCapture,
                  "Failed to create process tap: %s",
                  qUtf8Printable(created.error().description()));
        if (d.onError) {
            d.onError(u"Could not capture audio from \"%1\". Make sure the app is running and "
                      u"producing audio, then try again."_s.arg(source.name));
        }
        return;
    }
    // The tap's stretches, and the microphone's drops.
    ProcessTapManager* tap = &d.tap;
    internal::SilenceEpisodes* micEpisodes = &d.micEpisodes;
    std::vector<internal::StarvationLog::Source> watched;
    watched.push_back({source.name, [tap] {
                           return tap->takeSilenceEpisodes();
                       }});
    watched.push_back({u"the microphone"_s, [micEpisodes] {
                           return micEpisodes->take();
                       }});
    d.starvationLog.start(std::move(watched));
    d.coincidentLoss.start(d.tapLostFrames(), d.micLostFrames());
    d.tapRunning.store(true, std::memory_order_release);
    if (micEnabled) {
        d.startMicrophone();
    }
    d.capturing = true;
}

void AudioCaptureManager::stopCapture()
{
    Impl& d = *m_impl;
    if (!d.capturing) {
        return;
    }
    qCInfo(lcAudioCapture, "Stopping audio capture");
    d.tapRunning.store(false, std::memory_order_release);
    d.tap.destroyTap();
    d.stopMicrophone();
    // The capture cycle has stopped: this thread may empty the bridge and end the burst.
    d.micBridge.clear();
    d.coincidentLoss.end(&d.micEpisodes);
    // Once the stretches under way have ended, for the last look to tell them.
    d.starvationLog.stop();
    d.capturing = false;
}

bool AudioCaptureManager::isCapturing() const
{
    return m_impl->capturing;
}

void AudioCaptureManager::setMicEnabled(bool enabled)
{
    Impl& d = *m_impl;
    if (enabled) {
        if (!d.microphone.isRunning()) {
            d.startMicrophone();
        }
    } else if (d.microphone.isRunning()) {
        d.stopMicrophone();
    }
}

bool AudioCaptureManager::isMicRunning() const
{
    return m_impl->microphone.isRunning();
}

void AudioCaptureManager::fadeMic(float target, float duration)
{
    m_impl->mixer.fadeMic(target, duration);
}

void AudioCaptureManager::setMicFadeImmediate(float level)
{
    m_impl->mixer.setMicFadeImmediate(level);
}

float AudioCaptureManager::micFadeLevel() const
{
    return m_impl->mixer.micFadeLevel();
}

float AudioCaptureManager::micFadeTarget() const
{
    return m_impl->mixer.micFadeTarget();
}

void AudioCaptureManager::setOnAudioBuffer(BufferCallback callback)
{
    m_impl->callback.publish(std::move(callback));
}

void AudioCaptureManager::setOnError(ErrorCallback callback)
{
    m_impl->onError = std::move(callback);
}

double AudioCaptureManager::captureSampleRate() const
{
    return m_impl->tap.captureSampleRate();
}

std::uint32_t AudioCaptureManager::captureChannelCount() const
{
    return m_impl->tap.captureChannelCount();
}

QString AudioCaptureManager::processTapDiagnostic() const
{
    return m_impl->tap.tapFormatDiagnostic();
}

std::uint64_t AudioCaptureManager::starvedFrames() const
{
    return m_impl->tap.starvedFrames() + m_impl->micBridge.starvedFrames();
}

std::uint64_t AudioCaptureManager::droppedFrames() const
{
    return m_impl->tap.droppedFrames() + m_impl->micBridge.droppedFrames();
}

std::uint64_t AudioCaptureManager::lostFrames() const
{
    const Impl& d = *m_impl;
    // The overlap is counted as the tracks' figures grow, so it never exceeds their sum.
    return d.tapLostFrames() + d.micLostFrames() - d.coincidentLoss.countedTwice();
}

float AudioCaptureManager::systemGain() const
{
    return m_impl->mixer.systemGain();
}
void AudioCaptureManager::setSystemGain(float gain)
{
    m_impl->mixer.setSystemGain(gain);
}
float AudioCaptureManager::micGain() const
{
    return m_impl->mixer.micGain();
}
void AudioCaptureManager::setMicGain(float gain)
{
    m_impl->mixer.setMicGain(gain);
}
bool AudioCaptureManager::micMuted() const
{
    return m_impl->mixer.micMuted();
}
void AudioCaptureManager::setMicMuted(bool muted)
{
    m_impl->mixer.setMicMuted(muted);
}
bool AudioCaptureManager::duckingEnabled() const
{
    return m_impl->mixer.duckingEnabled();
}
void AudioCaptureManager::setDuckingEnabled(bool enabled)
{
    m_impl->mixer.setDuckingEnabled(enabled);
}
float AudioCaptureManager::duckAmount() const
{
    return m_impl->mixer.duckAmount();
}
void AudioCaptureManager::setDuckAmount(float amount)
{
    m_impl->mixer.setDuckAmount(amount);
}
float AudioCaptureManager::currentDuckGain() const
{
    return m_impl->mixer.currentDuckGain();
}

std::optional<QString> AudioCaptureManager::selectedMicDeviceUID() const
{
    return m_impl->microphone.selectedDeviceUID();
}

void AudioCaptureManager::setSelectedMicDeviceUID(std::optional<QString> uid)
{
    m_impl->microphone.setSelectedDeviceUID(std::move(uid));
}

std::size_t AudioCaptureManager::processPendingCycles()
{
    return m_impl->tap.processPendingCycles();
}

} // namespace zelvor::audio
