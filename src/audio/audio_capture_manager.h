#pragma once

#include "audio/audio_backend.h"
#include "audio/process_tap_manager.h"
#include "common/audio_buffer.h"
#include "common/clock.h"
#include "model/audio_source.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelvor::audio {

/// The capture of one broadcast: the tap of the selected source, the microphone and the mixer.
/// Every capture cycle's buffer (planar float, 48000 Hz, stereo, ProcessTapManager::kCycleFrames
/// frames) is mixed with the microphone and handed to the audio callback, synchronously on the
/// capture thread.
///
/// The microphone runs on its own device's clock, which drifts against the output's: its frames
/// wait in a buffer and are resampled, by a ratio that follows the drift, into exactly one
/// cycle's worth per cycle, so no microphone sound is repeated or skipped however long the
/// broadcast runs (silence while the microphone has not delivered its 85 ms of reserve yet). Its
/// level in the mix starts at 0: the owner raises it with setMicFadeImmediate() or fadeMic().
///
/// startCapture(): does nothing while capturing. A tap that cannot be made reports "Could not
/// capture audio from "<name>". Make sure the app is running and producing audio, then try
/// again." through the error callback and leaves the manager idle; a microphone that cannot
/// start reports its own text and capture goes on without it.
///
/// Every stretch of silence the capture puts in place of audio it did not get (a gap the server
/// left in what is captured or in the microphone's audio, an application's stream that ran dry,
/// everything after the capture was lost) is counted (starvedFrames()), and so is every stretch of
/// audio it has to throw away, the microphone's too (droppedFrames()); the log gets one warning
/// per stretch with its length and why, from this thread, within a second of its end or at the
/// stop. The microphone's audio counts only while a capture runs, which is where it goes. A
/// moment lost on both tracks at once (one stall of the capture's thread or of the sound server)
/// counts once in lostFrames(), and the log tells that overlap too.
///
/// A capture that dies while it runs (the sound server stopped or restarted, the output was
/// removed) is reported once through the error callback, as "Audio capture of "<name>" stopped:
/// <the server's reason>. The stream carries silence until the broadcast is restarted."; the
/// buffers go on, silent, at the output's rate, so the meters fall and the dead-air alarm can
/// fire.
///
/// The audio callback receives either the tap's own buffer (no microphone running, system gain
/// and duck gain exactly 1) or a buffer of the mixer; both are reused two cycles later, so a
/// receiver that keeps a buffer copies it.
///
/// Thread: construction, every setter and operation, and the error callback on the main thread
/// (the operations wait for the sound server; a lost capture is reported there through the Qt
/// event loop). The audio callback runs on the capture thread and must not block; it may be
/// replaced while capture runs. stopCapture() (and the destructor) returns only once the audio
/// callback will not be called any more.
class AudioCaptureManager final
{
public:
    using BufferCallback = std::function<void(const common::AudioBuffer& buffer)>;
    using ErrorCallback = std::function<void(const QString& message)>;

    /// The clock paces silent cycles after a lost capture (see ProcessTapManager) and the
    /// looks at the capture's shortfalls; none: the system's.
    explicit AudioCaptureManager(std::shared_ptr<AudioBackend> backend,
                                 CycleDriver driver = CycleDriver::captureThread,
                                 common::Clock* clock = nullptr);
    ~AudioCaptureManager();

    AudioCaptureManager(const AudioCaptureManager&) = delete;
    AudioCaptureManager& operator=(const AudioCaptureManager&) = delete;

    void startCapture(const model::AudioSource& source, bool micEnabled);
    void stopCapture();
    bool isCapturing() const;

    /// Starts or stops the microphone while capturing; stopping drops what it had delivered, so
    /// the following cycles carry the system audio alone.
    void setMicEnabled(bool enabled);
    bool isMicRunning() const;

    void fadeMic(float target, float duration = 0.3F);
    void setMicFadeImmediate(float level);
    /// The microphone's level in the mix, and the level its fade in progress ends on.
    float micFadeLevel() const;
    float micFadeTarget() const;

    void setOnAudioBuffer(BufferCallback callback);
    void setOnError(ErrorCallback callback);

    double captureSampleRate() const;
    std::uint32_t captureChannelCount() const;
    QString processTapDiagnostic() const;
    /// Frames (at 48000 Hz) of silence that stood in for audio the capture did not get (see
    /// ProcessTapManager::starvedFrames()), and for the microphone's gaps, over this manager's
    /// life.
    std::uint64_t starvedFrames() const;
    /// Frames (at 48000 Hz) of captured audio the capture threw away (see
    /// ProcessTapManager::droppedFrames()), and of the microphone's (more than its buffer held,
    /// or a backlog beyond the delay it keeps), over this manager's life.
    std::uint64_t droppedFrames() const;
    /// The moments of the mix that lost audio, in frames (at 48000 Hz), over this manager's life:
    /// starvedFrames() and droppedFrames() together, less what the two tracks lost at the same
    /// moments, which counts once. The figure the broadcast reports.
    std::uint64_t lostFrames() const;

    float systemGain() const;
    void setSystemGain(float gain);
    float micGain() const;
    void setMicGain(float gain);
    bool micMuted() const;
    void setMicMuted(bool muted);
    bool duckingEnabled() const;
    void setDuckingEnabled(bool enabled);
    float duckAmount() const;
    void setDuckAmount(float amount);
    /// The duck gain in force (1 when not ducked).
    float currentDuckGain() const;

    std::optional<QString> selectedMicDeviceUID() const;
    void setSelectedMicDeviceUID(std::optional<QString> uid);

    /// With CycleDriver::caller: runs the cycles the clock has frames for (see
    /// ProcessTapManager::processPendingCycles()).
    std::size_t processPendingCycles();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zelvor::audio
