#pragma once

#include "common/expected.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelvor::audio {

/// The one sample format every stream of the sound server is opened with: 48000 Hz, 32-bit float,
/// two channels, interleaved. The server converts whatever an application plays or a device
/// records into it, so everything behind the backend runs at one rate.
inline constexpr std::uint32_t kStreamSampleRate = 48000;
inline constexpr std::uint32_t kStreamChannels = 2;

/// How much a record stream asks the server to hand over at a time: 1024 frames (21 ms). The
/// capture holds a larger reserve anyway, and a smaller request would make PipeWire run the whole
/// desktop's audio graph in steps that small (a 10 ms request gives 256-frame steps), which costs
/// every program CPU time and makes the server's own breaks more frequent.
inline constexpr std::uint32_t kRecordFragmentFrames = 1024;

/// What the capture's streams (the output's monitor that paces it, and each application's
/// stream) ask for instead: 2048 frames (43 ms). Every delivery wakes the sound server's thread,
/// the capture thread and, through them, each encoder and the network thread in turn, and on a
/// machine where a wake-up costs tens of microseconds that chain is most of what a broadcast
/// costs beyond its encoders. Twice the frames per delivery halve it; the cycles behind it stay
/// 512 frames long, and 21 ms more on the way to a listener who buffers seconds go unheard.
inline constexpr std::uint32_t kCaptureFragmentFrames = 2048;

/// The longest display text a backend hands on (an application's name, id or program, a
/// device's description), in UTF-16 code units. Real ones are a few dozen characters and a
/// program's file name is at most 255 bytes; the cap keeps what another program chose to call
/// itself from flooding log lines, error texts and the window.
inline constexpr qsizetype kMaxServerTextLength = 256;

/// A failure of the sound server: its error code (0 when the code is unknown) and its text.
struct BackendError
{
    std::int32_t status = 0;
    QString text;
};

/// What the server says about itself. The names are identifiers, exactly as the server spells
/// them (see SourceInfo::name).
struct ServerInfo
{
    QString defaultSinkName;    ///< empty when there is no output device
    QString defaultSinkMonitor; ///< the monitor source of the default sink; empty without one
    QString defaultSourceName;  ///< empty when there is no input device
};

/// A connected client of the sound server (an application), from its properties. The texts are
/// the application's own words: a backend hands them on cleaned (common::cleanOutsideText) and
/// cut to kMaxServerTextLength.
struct ClientInfo
{
    std::uint32_t index = 0;
    std::optional<QString> applicationName; ///< "application.name"
    std::optional<QString> applicationId;   ///< "application.id"
    std::optional<QString> processBinary;   ///< "application.process.binary"
    std::optional<std::int32_t> processId;  ///< "application.process.id"
};

/// A playback stream of an application (a sink input).
struct SinkInputInfo
{
    std::uint32_t index = 0;
    std::optional<std::uint32_t> clientIndex; ///< none for streams that belong to no client
    std::uint32_t sinkIndex = 0;
    QString sinkMonitorSource; ///< the monitor source of the sink it plays into (an identifier)
};

/// An input source (device or monitor of a sink).
struct SourceInfo
{
    std::uint32_t index = 0;
    /// Stable across runs; an identifier handed back to the server as it is, never cleaned, so
    /// only a cleaned copy may be logged or shown.
    QString name;
    QString description; ///< for people: cleaned and capped as ClientInfo's texts
    std::uint32_t channels = 0;
    bool isMonitor = false; ///< the monitor of a sink, not a device that records
};

/// What to record from.
struct RecordStreamRequest
{
    QString streamName;                     ///< shown in the system's sound settings
    QString sourceName;                     ///< empty: the server's default source
    std::optional<std::uint32_t> sinkInput; ///< record only this sink input (source = its
                                            ///< sink's monitor)
    std::uint32_t fragmentFrames = kRecordFragmentFrames; ///< how much the server hands over at a
                                                          ///< time
};

/// What to play to.
struct PlaybackStreamRequest
{
    QString streamName;
    QString sinkName; ///< empty: the server's default sink
    std::uint32_t targetLatencyFrames = 4800;
};

/// The callbacks of one record stream.
struct RecordCallbacks
{
    /// Recorded frames, interleaved in the stream format; a null pointer stands for a gap of
    /// that many frames the server could not fill. Called on the backend's audio thread: no
    /// allocation, lock or logging.
    std::function<void(const float* interleaved, std::size_t frames)> onFrames;
    /// The stream ended on the server's side (the sink input it followed went away, the device
    /// was removed, the server died). Called on the backend's event thread, never after
    /// closeStream() has returned.
    std::function<void(const BackendError& error)> onEnded;
};

/// The callbacks of one playback stream.
struct PlaybackCallbacks
{
    /// Fills up to frames interleaved frames into out and returns how many it wrote; the rest
    /// is played as silence. Called on the backend's audio thread: no allocation, lock or
    /// logging.
    std::function<std::size_t(float* out, std::size_t frames)> onNeedFrames;
    /// As for record streams.
    std::function<void(const BackendError& error)> onEnded;
};

/// A change of the server's playback streams.
struct SinkInputEvent
{
    enum class Kind
    {
        added,
        changed,
        removed,
    };
    Kind kind = Kind::added;
    std::uint32_t index = 0;
};

/// The sound server as the audio side of the broadcaster uses it: who plays, which devices
/// exist, record and playback streams in the one stream format, and news of playback streams
/// coming and going. PulseAudioBackend is the real one; tests use a double.
///
/// Thread: the queries, open and close calls, and adding and removing observers on any thread
/// except the backend's own audio thread (they wait for the server); they may be called from an
/// observer or an onEnded callback. Stream data callbacks run on the backend's audio thread;
/// observers and onEnded run on the backend's event thread.
class AudioBackend
{
public:
    using StreamId = std::uint64_t;
    using ObserverId = std::uint64_t;

    virtual ~AudioBackend() = default;

    virtual common::Expected<ServerInfo, BackendError> serverInfo() = 0;
    virtual common::Expected<std::vector<ClientInfo>, BackendError> clients() = 0;
    virtual common::Expected<std::vector<SinkInputInfo>, BackendError> sinkInputs() = 0;
    virtual common::Expected<SinkInputInfo, BackendError> sinkInput(std::uint32_t index) = 0;
    virtual common::Expected<std::vector<SourceInfo>, BackendError> sources() = 0;
    /// Our own client's index, so that lists can leave the broadcaster itself out.
    virtual std::optional<std::uint32_t> ownClientIndex() = 0;

    /// Opens a record stream and waits until it records or has failed.
    virtual common::Expected<StreamId, BackendError>
    openRecordStream(const RecordStreamRequest& request, RecordCallbacks callbacks) = 0;
    /// Opens a playback stream and waits until it plays or has failed.
    virtual common::Expected<StreamId, BackendError>
    openPlaybackStream(const PlaybackStreamRequest& request, PlaybackCallbacks callbacks) = 0;
    /// The stream's server-side index (a sink input for playback streams), when it has one.
    virtual std::optional<std::uint32_t> streamIndex(StreamId stream) = 0;
    /// Ends a stream; once it returns, none of the stream's callbacks runs any more. Unknown or
    /// already closed streams are ignored.
    virtual void closeStream(StreamId stream) = 0;

    /// Tells observer of every sink input that appears, changes or goes, until it is removed.
    virtual ObserverId
    addSinkInputObserver(std::function<void(const SinkInputEvent&)> observer) = 0;
    /// Once it returns, the observer is not called any more. Not from inside that observer.
    virtual void removeSinkInputObserver(ObserverId observer) = 0;

protected:
    AudioBackend() = default;
    AudioBackend(const AudioBackend&) = default;
    AudioBackend& operator=(const AudioBackend&) = default;
};

} // namespace zelvor::audio
