#pragma once

#include "audio/audio_backend.h"
#include "audio/cycle_driver.h"
#include "audio/silence_episode.h"
#include "common/audio_buffer.h"
#include "common/clock.h"
#include "common/expected.h"
#include "model/audio_source.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zelvor::audio {

/// Why a tap could not be made. The status is the sound server's error code, printed as a
/// signed decimal.
class ProcessTapError final
{
public:
    enum class Kind
    {
        tapCreationFailed,     ///< nothing to tap, or an application's stream would not open
        aggregateDeviceFailed, ///< the stream on the output's monitor that paces the capture
                               ///< would not open
        ioProcFailed,          ///< the capture thread could not be started
        deviceStartFailed,     ///< a stream opened but never started recording
        missingTapUUID,        ///< the tapped application is gone
        noOutputDevice,        ///< there is no default output
    };

    /// The status of a tap that names no application (a composite without components, or an
    /// application id of 0).
    static constexpr std::int32_t kNoObjectStatus = 560947818;

    ProcessTapError(Kind kind, std::int32_t status = 0) : m_kind(kind), m_status(status) {}

    Kind kind() const { return m_kind; }
    std::int32_t status() const { return m_status; }
    QString description() const;

private:
    Kind m_kind;
    std::int32_t m_status;
};

/// Captures what other applications play, as planar float buffers of kCycleFrames frames at
/// 48000 Hz stereo, handed to the buffer callback on the capture thread.
///
/// What is tapped:
/// - all system audio: the monitor of the default output, which carries every application that
///   plays there (our own preview too); with excludeOwnPlayback, every application's playback
///   stream except the broadcaster's own, mixed, so a preview never hears itself;
/// - one application (AudioSource id = its client index + 1): each of its playback streams,
///   recorded on its own and summed; a playback stream the application opens later (a new track,
///   a resume) is followed, one that ends is let go once what it delivered has played out (its
///   reserve too); the application is followed by its process, so a player that reconnects to
///   the sound server (a new client) is still heard;
/// - a composite: the same for each component, all summed.
///
/// Two moments of one application never play at once: a stream moved to another output is
/// recorded there, and that recording, like a stream a client opens while what its ended stream
/// delivered still plays out, plays from where that play-out ends, with the reserve the earlier
/// stream had; silence left between them (audio the tap did not get at the move or the change)
/// counts as starved. A stream a client opens beside one still playing, and other clients'
/// streams, are summed as they come.
///
/// The capture clock: a stream on the default output's monitor runs all the time and paces the
/// cycles, so fixed-size buffers keep coming while a tapped application is silent, paused or has
/// closed its stream (the missing frames are silence). Each application stream passes through a
/// jitter buffer (internal::CaptureSlot), so an application's stream arriving late or in bursts
/// against the clock leaves no gap, and its clock never makes the capture lag or drift far.
///
/// When the clock stream dies (the output was removed, the sound server stopped), the owner hears
/// of it once through the capture-lost callback, and the cycles go on by the steady clock with
/// silence, so meters fall, the dead-air alarm can fire, and listeners keep a stream. That silence
/// stands in for the audio and counts as such (starvedFrames()) while it captures all system
/// audio, and while no application's stream is left to record (a dead server ends them all); a
/// gap in the clock stream counts only where its frames are the audio.
///
/// NaN and infinite samples from the server leave the tap as silence.
///
/// Buffers come from two of the tap's own: the buffer handed over in cycle k comes back, refilled,
/// in cycle k + 2, so a receiver that keeps one copies it.
///
/// The diagnostic text goes "not yet captured" → "waiting for signal..." (silent cycles) → one
/// line about the first audible cycle, and keeps that line for the tap manager's life.
///
/// Thread: construction, createTap(), destroyTap(), the setters and the read-outs on the main
/// thread, listAudioProcesses() on any thread but the backend's audio thread; the buffer
/// callback on the capture thread (or the caller of processPendingCycles()), where it must not
/// allocate, lock or log; the capture-lost callback on the backend's event thread. destroyTap()
/// (and the destructor) returns only once no callback runs any more.
class ProcessTapManager final
{
public:
    static constexpr int kCycleFrames = 512;
    using BufferCallback = std::function<void(const common::AudioBuffer& buffer)>;
    using CaptureLostCallback = std::function<void(const BackendError& error)>;

    /// The clock paces the silent cycles after the clock stream is lost; with the capture
    /// thread it must be the system's (the default), with CycleDriver::caller a test moves it.
    /// It outlives the tap manager.
    explicit ProcessTapManager(std::shared_ptr<AudioBackend> backend,
                               CycleDriver driver = CycleDriver::captureThread,
                               const common::Clock* clock = nullptr);
    ~ProcessTapManager();

    ProcessTapManager(const ProcessTapManager&) = delete;
    ProcessTapManager& operator=(const ProcessTapManager&) = delete;

    /// Starts capturing source; called only while inactive. On failure nothing of the tap is
    /// left behind and the manager stays inactive.
    common::Expected<void, ProcessTapError> createTap(const model::AudioSource& source,
                                                      bool excludeOwnPlayback = false);
    /// Stops and releases everything; does nothing while inactive.
    void destroyTap();

    /// The receiver of every buffer; set while inactive. destroyTap() clears it.
    void setOnAudioBuffer(BufferCallback callback);
    /// Told once per tap when its clock stream ends on the server's side; set while inactive.
    void setOnCaptureLost(CaptureLostCallback callback);

    bool isActive() const;
    /// See the class comment.
    QString tapFormatDiagnostic() const;
    /// The rate and channel count of the buffers: always the stream format's.
    double captureSampleRate() const { return kStreamSampleRate; }
    std::uint32_t captureChannelCount() const { return kStreamChannels; }

    /// With CycleDriver::caller: runs every cycle the clock has frames for (or, once the clock
    /// stream is lost, every cycle due by the clock) and returns how many ran. With the capture
    /// thread it does nothing and returns 0.
    std::size_t processPendingCycles();

    /// The applications that play something now, in the server's order, without the
    /// broadcaster itself. Failures give an empty list.
    static QList<model::AudioSource> listAudioProcesses(AudioBackend& backend);

    /// How many frames of silence stood in for application audio that had not arrived; for
    /// diagnostics.
    std::uint64_t underrunFrames() const;
    /// Audio the tap threw away, in frames, over its life: what arrived while it had no room
    /// left (the cycles fell a second behind), and what a stream delivered beyond its reserve and
    /// headroom (a clock running fast). Silence for a gap is no audio and never counts here (the
    /// gap counts in starvedFrames()), nor does the stream on the output's monitor while it only
    /// gives the beat to the applications' streams.
    std::uint64_t droppedFrames() const;
    /// How many NaN or infinite samples went out as silence.
    std::uint64_t nonFiniteSamples() const;
    /// Silence that stood in for audio the tap did not get, in frames, over the tap manager's
    /// life: a gap the server left in what is captured; an application's stream that ran dry,
    /// from then until its frames played again (not a stream that stopped delivering: paused,
    /// ended); the silence between an application's stream that ended or moved and its next
    /// one, until that one's frames play (as far as it delivers meanwhile); every cycle run after
    /// the clock stream was lost, of all system audio, or of applications while none of their
    /// streams is left.
    std::uint64_t starvedFrames() const;
    /// Those stretches of silence one by one, and the stretches of audio thrown away (see
    /// droppedFrames(); one for each reason, over once a second of cycles has thrown none away),
    /// each once it is over (at the latest at destroyTap()), since the last call; on the main
    /// thread.
    SilenceEpisodeReport takeSilenceEpisodes();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zelvor::audio
