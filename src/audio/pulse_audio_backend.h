#pragma once

#include "audio/audio_backend.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct pa_context;
struct pa_threaded_mainloop;

namespace zelvor::audio {

/// The sound server through libpulse (PulseAudio, or PipeWire's PulseAudio service): one
/// context on libpulse's threaded main loop, which is the backend's audio thread, and an event
/// thread of its own for observers and ended streams, so that those may call the backend back.
///
/// Every stream is opened in the one stream format (48000 Hz float32 stereo; the server
/// converts) and pinned to its device: if the device or the followed playback stream goes, the
/// stream ends rather than wandering to another device (a microphone, say).
///
/// A server that goes away ends every stream and makes every query fail with its error.
///
/// Thread: see AudioBackend. Created and destroyed on the main thread.
class PulseAudioBackend final : public AudioBackend
{
public:
    /// Connects to the server named by server (empty: libpulse's default, which follows
    /// PULSE_SERVER) and waits until the connection is ready or has failed.
    static common::Expected<std::shared_ptr<PulseAudioBackend>, BackendError>
    connect(const QString& applicationName, const QString& server = {});

    ~PulseAudioBackend() override;

    PulseAudioBackend(const PulseAudioBackend&) = delete;
    PulseAudioBackend& operator=(const PulseAudioBackend&) = delete;

    common::Expected<ServerInfo, BackendError> serverInfo() override;
    common::Expected<std::vector<ClientInfo>, BackendError> clients() override;
    common::Expected<std::vector<SinkInputInfo>, BackendError> sinkInputs() override;
    common::Expected<SinkInputInfo, BackendError> sinkInput(std::uint32_t index) override;
    common::Expected<std::vector<SourceInfo>, BackendError> sources() override;
    std::optional<std::uint32_t> ownClientIndex() override;

    common::Expected<StreamId, BackendError> openRecordStream(const RecordStreamRequest& request,
                                                              RecordCallbacks callbacks) override;
    common::Expected<StreamId, BackendError>
    openPlaybackStream(const PlaybackStreamRequest& request, PlaybackCallbacks callbacks) override;
    std::optional<std::uint32_t> streamIndex(StreamId stream) override;
    void closeStream(StreamId stream) override;

    ObserverId addSinkInputObserver(std::function<void(const SinkInputEvent&)> observer) override;
    void removeSinkInputObserver(ObserverId observer) override;

    struct StreamEntry;

private:
    PulseAudioBackend();

    struct Event
    {
        enum class Kind
        {
            sinkInput,
            streamEnded,
            quit,
        };
        Kind kind = Kind::quit;
        SinkInputEvent sinkInput;
        StreamId stream = 0;
        BackendError error;
    };

    BackendError lastError() const; // under the main loop's lock
    void post(Event event);
    void runEvents();
    common::Expected<StreamId, BackendError> openStream(std::unique_ptr<StreamEntry> entry);

    friend struct PulseCallbacks;

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;

    // Streams by id; the entries themselves are touched by the main loop's callbacks.
    std::mutex m_registryMutex;
    std::map<StreamId, std::unique_ptr<StreamEntry>> m_streams;
    StreamId m_nextStream = 1;

    // Held while an observer or an onEnded callback runs, and by calls that must not return
    // while one runs; recursive, so that a callback may call the backend back.
    std::recursive_mutex m_dispatchMutex;
    std::map<ObserverId, std::function<void(const SinkInputEvent&)>> m_observers;
    ObserverId m_nextObserver = 1;

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<Event> m_queue;
    std::thread m_eventThread;
};

} // namespace zelvor::audio
