#pragma once

#include "audio/audio_backend.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvor::audio::testing {

/// A sound server in memory for tests: the test sets up clients, playback streams and sources,
/// lets streams fail, feeds recorded frames into open record streams and pulls frames out of
/// open playback streams. Observers and onEnded callbacks run at once on the calling thread,
/// where the real backend would run them on its event thread.
///
/// Thread: any; one lock guards everything, and callbacks run under it (it is recursive).
class FakeAudioBackend final : public AudioBackend
{
public:
    struct OpenStream
    {
        StreamId id = 0;
        bool isRecord = true;
        RecordStreamRequest record;
        PlaybackStreamRequest playback;
        RecordCallbacks recordCallbacks;
        PlaybackCallbacks playbackCallbacks;
        std::uint32_t serverIndex = 0;
    };

    FakeAudioBackend();

    // ---- What the server holds ----------------------------------------------------------------
    ServerInfo server;
    std::vector<ClientInfo> clientList;
    std::vector<SourceInfo> sourceList;
    std::optional<std::uint32_t> ownClient;

    /// Adds a playback stream (of client, into the default sink) and tells the observers.
    std::uint32_t addSinkInput(std::optional<std::uint32_t> client,
                               std::uint32_t sinkIndex = 0,
                               const QString& sinkMonitor = QString());
    /// Adds a playback stream whose output the server does not name yet (sink 4294967295, no
    /// monitor), as pipewire-pulse announces a new stream, and tells the observers.
    std::uint32_t announceSinkInput(std::optional<std::uint32_t> client);
    /// The server names the output of a stream it announced without one: the stream's recordings
    /// go on, and the observers hear of a change.
    void nameSinkOf(std::uint32_t index, std::uint32_t sinkIndex, const QString& sinkMonitor);
    /// Moves a playback stream to another sink and tells the observers.
    void moveSinkInput(std::uint32_t index, std::uint32_t sinkIndex, const QString& sinkMonitor);
    /// Removes a playback stream and tells the observers; record streams that followed it end
    /// first, as on the real server.
    void removeSinkInput(std::uint32_t index);
    std::vector<SinkInputInfo> sinkInputList() const;

    // ---- Failures -----------------------------------------------------------------------------
    /// The next queries of that kind fail with error.
    std::optional<BackendError> failQueries;
    /// Opening a stream fails for requests the predicate picks.
    std::function<std::optional<BackendError>(const RecordStreamRequest&)> failRecordOpen;
    std::function<std::optional<BackendError>(const PlaybackStreamRequest&)> failPlaybackOpen;

    // ---- A server that has stopped answering ------------------------------------------------
    /// From now on the list queries (serverInfo, clients, sinkInputs, sources, ownClientIndex)
    /// wait, outside the lock, until releaseQueries().
    void holdQueries();
    /// Lets the waiting queries and later ones answer.
    void releaseQueries();
    /// How many queries are waiting in the hold now.
    int heldQueryCount() const;

    // ---- Streams ------------------------------------------------------------------------------
    std::vector<OpenStream> openStreams() const;
    /// The open record stream on that source (and following that sink input, when given).
    std::optional<StreamId>
    recordStream(const QString& source,
                 std::optional<std::uint32_t> sinkInput = std::nullopt) const;
    /// Calls the stream's onFrames with these interleaved frames (null: a gap).
    void deliver(StreamId stream, const float* interleaved, std::size_t frames);
    /// Asks a playback stream for frames.
    std::size_t pull(StreamId stream, float* out, std::size_t frames);
    /// Ends a stream from the server's side: onEnded runs, the stream is gone.
    void endStream(StreamId stream, const BackendError& error);
    /// The server dies: every open stream ends with error, in the order they were opened, and
    /// from then on every query and every stream to open fails with it.
    void killServer(const BackendError& error);
    /// How many streams were ever opened and closed by the client.
    int openedCount() const;
    int closedCount() const;

    // ---- AudioBackend -------------------------------------------------------------------------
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

private:
    std::uint32_t
    add(std::optional<std::uint32_t> client, std::uint32_t sinkIndex, const QString& sinkMonitor);
    /// Puts a playback stream on a sink, and tells nobody.
    void place(std::uint32_t index, std::uint32_t sinkIndex, const QString& sinkMonitor);
    void notify(const SinkInputEvent& event);
    /// Returns once no hold is on.
    void waitWhileHeld();

    mutable std::recursive_mutex m_mutex;
    std::optional<BackendError> m_death; // since killServer()
    std::vector<SinkInputInfo> m_sinkInputs;
    std::uint32_t m_nextSinkInput = 100;
    std::map<StreamId, OpenStream> m_streams;
    StreamId m_nextStream = 1;
    std::map<ObserverId, std::function<void(const SinkInputEvent&)>> m_observers;
    ObserverId m_nextObserver = 1;
    int m_opened = 0;
    int m_closed = 0;

    // The hold has a lock of its own: a held query waits without the main one.
    mutable std::mutex m_holdMutex;
    std::condition_variable m_holdReleased;
    bool m_holding = false;
    int m_heldQueries = 0;
};

} // namespace zelvor::audio::testing
