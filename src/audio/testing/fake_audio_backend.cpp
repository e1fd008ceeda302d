/*
 * Keeps sink inputs, open streams and observers in memory and plays the server's part for both the
 * test and the client. Calls that change this state do so under the recursive m_mutex, then run
 * observers or stream callbacks on the same thread, so a callback may call back into the backend.
 * List queries first pass waitWhileHeld(), which uses a lock of its own, and take m_mutex only
 * afterwards. A stream that the server ended stays in m_streams, without its frame callbacks,
 * until closeStream() removes it.
 */
#include "audio/testing/fake_audio_backend.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zelvor::audio::testing {

namespace {

// The index libpulse gives an unknown sink (PA_INVALID_INDEX).
constexpr std::uint32_t kUnknownSink = 4294967295U;

} // namespace

FakeAudioBackend::FakeAudioBackend()
{
    server.defaultSinkName = u"speakers"_s;
    server.defaultSinkMonitor = u"speakers.monitor"_s;
    server.defaultSourceName = u"microphone"_s;
}

std::uint32_t FakeAudioBackend::addSinkInput(std::optional<std::uint32_t> client,
                                             std::uint32_t sinkIndex,
                                             const QString& sinkMonitor)
{
    // The default monitor is copied into the entry now; changing server.defaultSinkMonitor later
    // leaves existing sink inputs as they are.
    return add(client, sinkIndex, sinkMonitor.isEmpty() ? server.defaultSinkMonitor : sinkMonitor);
}

std::uint32_t FakeAudioBackend::announceSinkInput(std::optional<std::uint32_t> client)
{
    // Goes to add() directly, because addSinkInput() would replace the empty monitor with the
    // default one.
    return add(client, kUnknownSink, QString());
}

std::uint32_t FakeAudioBackend::add(std::optional<std::uint32_t> client,
                                    std::uint32_t sinkIndex,
                                    const QString& sinkMonitor)
{
    const std::lock_guard lock(m_mutex);
    SinkInputInfo input;
    // openPlaybackStream() draws from the same counter, so an index is not handed out twice: the
    // first sink input gets 100, the next 101, whichever way it came.
    input.index = m_nextSinkInput++;
    input.clientIndex = client;
    input.sinkIndex = sinkIndex;
    input.sinkMonitorSource = sinkMonitor;
    m_sinkInputs.push_back(input);
    // Sent after the entry is in the list, so an observer that asks sinkInput() for the index
    // finds it.
    notify(SinkInputEvent{SinkInputEvent::Kind::added, input.index});
    return input.index;
}

void FakeAudioBackend::place(std::uint32_t index,
                             std::uint32_t sinkIndex,
                             const QString& sinkMonitor)
{
    // The callers already hold this lock; taking it again works because the mutex is recursive. An
    // index that matches no entry changes nothing.
    const std::lock_guard lock(m_mutex);
    for (SinkInputInfo& input : m_sinkInputs) {
        if (input.index == index) {
            input.sinkIndex = sinkIndex;
            input.sinkMonitorSource = sinkMonitor;
        }
    }
}

void FakeAudioBackend::nameSinkOf(std::uint32_t index,
                                  std::uint32_t sinkIndex,
                                  const QString& sinkMonitor)
{
    const std::lock_guard lock(m_mutex);
    place(index, sinkIndex, sinkMonitor);
    notify(SinkInputEvent{SinkInputEvent::Kind::changed, index});
}

void FakeAudioBackend::moveSinkInput(std::uint32_t index,
                                     std::uint32_t sinkIndex,
                                     const QString& sinkMonitor)
{
    const std::lock_guard lock(m_mutex);
    // The new sink is stored before any recording ends, so an onEnded callback that looks the sink
    // input up sees where it went.
    place(index, sinkIndex, sinkMonitor);
    // The server ends the recordings that followed it on the old sink.
    for (const OpenStream& stream : openStreams()) {
        // openStreams() returned a copy, so an onEnded callback may close streams during the loop.
        // A recording that follows no sink input has an empty optional here, which never equals
        // index.
        if (stream.isRecord && stream.record.sinkInput == index) {
            endStream(stream.id, BackendError{12, u"Entity killed"_s});
        }
    }
    notify(SinkInputEvent{SinkInputEvent::Kind::changed, index});
}

void FakeAudioBackend::removeSinkInput(std::uint32_t index)
{
    const std::lock_guard lock(m_mutex);
    // Erased before the recordings end: an onEnded callback that tries to follow this sink input
    // again gets "No such entity".
    std::erase_if(m_sinkInputs,
                  [index](const SinkInputInfo& input) { return input.index == index; });
    for (const OpenStream& stream : openStreams()) {
        if (stream.isRecord && stream.record.sinkInput == index) {
            endStream(stream.id, BackendError{12, u"Entity killed"_s});
        }
    }
    notify(SinkInputEvent{SinkInputEvent::Kind::removed, index});
}

std::vector<SinkInputInfo> FakeAudioBackend::sinkInputList() const
{
    const std::lock_guard lock(m_mutex);
    return m_sinkInputs;
}

// The copies come in ascending id order, which is the order of opening, and include ended streams
// that the client has not closed yet.
std::vector<FakeAudioBackend::OpenStream> FakeAudioBackend::openStreams() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<OpenStream> list;
    for (const auto& [id, stream] : m_streams) {
        list.push_back(stream);
    }
    return list;
}

std::optional<AudioBackend::StreamId>
FakeAudioBackend::recordStream(const QString& source, std::optional<std::uint32_t> sinkInput) const
{
    const std::lock_guard lock(m_mutex);
    for (const auto& [id, stream] : m_streams) {
        // Without sinkInput any recording of the source matches, also one that follows a sink
        // input. With several matches the lowest id wins: of streams 1 and 3, stream 1.
        if (stream.isRecord && stream.record.sourceName == source &&
            (!sinkInput || stream.record.sinkInput == sinkInput)) {
            return id;
        }
    }
    return std::nullopt;
}

void FakeAudioBackend::deliver(StreamId stream, const float* interleaved, std::size_t frames)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_streams.find(stream);
    // A playback stream, an ended stream and an unknown id have no onFrames to call, so the frames
    // are dropped. The lock is held during the callback, so another thread cannot end or close the
    // stream halfway.
    if (found != m_streams.end() && found->second.recordCallbacks.onFrames) {
        found->second.recordCallbacks.onFrames(interleaved, frames);
    }
}

// Returns what onNeedFrames returns, or 0 for a record stream, an ended stream or an unknown id.
std::size_t FakeAudioBackend::pull(StreamId stream, float* out, std::size_t frames)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_streams.find(stream);
    if (found == m_streams.end() || !found->second.playbackCallbacks.onNeedFrames) {
        return 0;
    }
    return found->second.playbackCallbacks.onNeedFrames(out, frames);
}

void FakeAudioBackend::endStream(StreamId stream, const BackendError& error)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_streams.find(stream);
    if (found == m_streams.end()) {
        return;
    }
    // onEnded may call closeStream(), which erases the map entry. The copy keeps the running
    // callback alive, and found is not touched after the call.
    const OpenStream ended = found->second;
    // The client still has to close it, as with the real server; until then it is dead.
    found->second.recordCallbacks.onFrames = nullptr;
    found->second.playbackCallbacks.onNeedFrames = nullptr;
    const auto& onEnded =
        ended.isRecord ? ended.recordCallbacks.onEnded : ended.playbackCallbacks.onEnded;
    if (onEnded) {
        onEnded(error);
    }
}

void FakeAudioBackend::killServer(const BackendError& error)
{
    const std::lock_guard lock(m_mutex);
    // Set before the streams end, so an onEnded callback that tries to reopen already fails.
    // m_death is never reset and blocks sinkInput() and both open calls; failQueries is public,
    // and a test that clears it lets the list queries answer again.
    m_death = error;
    failQueries = error;
    // The ids are collected first because onEnded may erase entries from m_streams, which would
    // break a loop over the map. endStream() ignores an id that was closed in the meantime.
    std::vector<StreamId> open;
    for (const auto& [id, stream] : m_streams) {
        open.push_back(id);
    }
    for (const StreamId id : open) {
        endStream(id, error);
    }
}

void FakeAudioBackend::holdQueries()
{
    const std::lock_guard lock(m_holdMutex);
    m_holding = true;
}

void FakeAudioBackend::releaseQueries()
{
    {
        const std::lock_guard lock(m_holdMutex);
        m_holding = false;
    }
    m_holdReleased.notify_all();
}

int FakeAudioBackend::heldQueryCount() const
{
    const std::lock_guard lock(m_holdMutex);
    return m_heldQueries;
}

// Must be called before m_mutex is taken; a query waiting with that lock would block every other
// call that needs it.
void FakeAudioBackend::waitWhileHeld()
{
    std::unique_lock lock(m_holdMutex);
    if (!m_holding) {
        return;
    }
    ++m_heldQueries;
    // The flag is checked again on waking, so a new holdQueries() that comes before this thread
    // runs keeps it waiting. The count drops only after waking and may stay above 0 briefly after
    // releaseQueries().
    m_holdReleased.wait(lock, [this] { return !m_holding; });
    --m_heldQueries;
}

// Counts successful opens only. An ended stream counts as closed only once closeStream() is called
// for it.
int FakeAudioBackend::openedCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_opened;
}

int FakeAudioBackend::closedCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_closed;
}

common::Expected<ServerInfo, BackendError> FakeAudioBackend::serverInfo()
{
    waitWhileHeld();
    const std::lock_guard lock(m_mutex);
    // Checked after the hold, so a query that was waiting when killServer() ran fails with that
    // error. The other list queries keep the same order.
    if (failQueries) {
        return common::Unexpected(*failQueries);
    }
    return server;
}

common::Expected<std::vector<ClientInfo>, BackendError> FakeAudioBackend::clients()
{
    waitWhileHeld();
    const std::lock_guard lock(m_mutex);
    if (failQueries) {
        return common::Unexpected(*failQueries);
    }
    return clientList;
}

common::Expected<std::vector<SinkInputInfo>, BackendError> FakeAudioBackend::sinkInputs()
{
    waitWhileHeld();
    const std::lock_guard lock(m_mutex);
    if (failQueries) {
        return common::Unexpected(*failQueries);
    }
    return m_sinkInputs;
}

// Does not wait in the hold, since openRecordStream() calls it with m_mutex locked. It looks at
// m_death and not at failQueries.
common::Expected<SinkInputInfo, BackendError> FakeAudioBackend::sinkInput(std::uint32_t index)
{
    const std::lock_guard lock(m_mutex);
    if (m_death) {
        return common::Unexpected(*m_death);
    }
    for (const SinkInputInfo& input : m_sinkInputs) {
        if (input.index == index) {
            return input;
        }
    }
    return common::Unexpected(BackendError{5, u"No such entity"_s});
}

common::Expected<std::vector<SourceInfo>, BackendError> FakeAudioBackend::sources()
{
    waitWhileHeld();
    const std::lock_guard lock(m_mutex);
    if (failQueries) {
        return common::Unexpected(*failQueries);
    }
    return sourceList;
}

std::optional<std::uint32_t> FakeAudioBackend::ownClientIndex()
{
    waitWhileHeld();
    const std::lock_guard lock(m_mutex);
    return ownClient;
}

common::Expected<AudioBackend::StreamId, BackendError>
FakeAudioBackend::openRecordStream(const RecordStreamRequest& request, RecordCallbacks callbacks)
{
    const std::lock_guard lock(m_mutex);
    if (m_death) {
        return common::Unexpected(*m_death);
    }
    // The predicate sees the request before the sink input is looked up, so its error takes
    // precedence; an empty result lets the request go on.
    if (failRecordOpen) {
        if (auto error = failRecordOpen(request)) {
            return common::Unexpected(*error);
        }
    }
    if (request.sinkInput && !sinkInput(*request.sinkInput)) {
        return common::Unexpected(BackendError{5, u"No such entity"_s});
    }
    OpenStream stream;
    stream.id = m_nextStream++;
    stream.isRecord = true;
    stream.record = request;
    stream.recordCallbacks = std::move(callbacks);
    // Record streams are no sink inputs and take no number from m_nextSinkInput: stream 1 gets
    // server index 501.
    stream.serverIndex = std::uint32_t(500 + stream.id);
    m_streams.emplace(stream.id, std::move(stream));
    ++m_opened;
    return m_nextStream - 1;
}

common::Expected<AudioBackend::StreamId, BackendError>
FakeAudioBackend::openPlaybackStream(const PlaybackStreamRequest& request,
                                     PlaybackCallbacks callbacks)
{
    const std::lock_guard lock(m_mutex);
    if (m_death) {
        return common::Unexpected(*m_death);
    }
    if (failPlaybackOpen) {
        if (auto error = failPlaybackOpen(request)) {
            return common::Unexpected(*error);
        }
    }
    OpenStream stream;
    stream.id = m_nextStream++;
    stream.isRecord = false;
    stream.playback = request;
    stream.playbackCallbacks = std::move(callbacks);
    // A playback stream is a sink input of our own client.
    SinkInputInfo input;
    input.index = m_nextSinkInput++;
    input.clientIndex = ownClient;
    input.sinkMonitorSource = server.defaultSinkMonitor;
    m_sinkInputs.push_back(input);
    // Ties the stream to its sink input: streamIndex() reports this index, and closeStream() uses
    // it to remove the entry.
    stream.serverIndex = input.index;
    m_streams.emplace(stream.id, std::move(stream));
    ++m_opened;
    notify(SinkInputEvent{SinkInputEvent::Kind::added, input.index});
    return m_nextStream - 1;
}

std::optional<std::uint32_t> FakeAudioBackend::streamIndex(StreamId stream)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_streams.find(stream);
    if (found == m_streams.end()) {
        return std::nullopt;
    }
    return found->second.serverIndex;
}

void FakeAudioBackend::closeStream(StreamId stream)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_streams.find(stream);
    if (found == m_streams.end()) {
        return;
    }
    // Both values are read before erase() invalidates found. Closing runs no onEnded, and a second
    // close of the same id is neither counted nor announced.
    const bool playback = !found->second.isRecord;
    const std::uint32_t index = found->second.serverIndex;
    m_streams.erase(found);
    ++m_closed;
    if (playback) {
        std::erase_if(m_sinkInputs,
                      [index](const SinkInputInfo& input) { return input.index == index; });
        notify(SinkInputEvent{SinkInputEvent::Kind::removed, index});
    }
}

AudioBackend::ObserverId
FakeAudioBackend::addSinkInputObserver(std::function<void(const SinkInputEvent&)> observer)
{
    const std::lock_guard lock(m_mutex);
    m_observers.emplace(m_nextObserver, std::move(observer));
    return m_nextObserver++;
}

void FakeAudioBackend::removeSinkInputObserver(ObserverId observer)
{
    const std::lock_guard lock(m_mutex);
    m_observers.erase(observer);
}

// Callers hold m_mutex. The loop runs over a copy because an observer may add or remove observers.
// If observer 1 removes observer 2, the contains() check skips 2 for this event; one added
// meanwhile hears only later events.
void FakeAudioBackend::notify(const SinkInputEvent& event)
{
    const auto observers = m_observers;
    for (const auto& [id, observer] : observers) {
        if (m_observers.contains(id)) {
            observer(event);
        }
    }
}

} // namespace zelvor::audio::testing
