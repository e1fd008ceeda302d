/*
 * Talks to the sound server through libpulse and turns its asynchronous API into blocking queries,
 * audio streams and notifications. Queries and stream opening take the main loop's lock, start a
 * request and wait until a libpulse callback signals that something changed. Audio data goes
 * directly between libpulse's buffers and the stream's callbacks on the main loop's thread, while
 * sink input changes and ended streams are queued for the event thread. Locks nest in one order:
 * m_dispatchMutex, then the main loop's lock, then m_registryMutex. m_queueMutex is held just long
 * enough to push or pop, so the main loop's callbacks can post without waiting for an observer.
 */
#include "audio/pulse_audio_backend.h"

#include "audio/internal/pulse_info.h"
#include "common/logging.h"

#include <QByteArray>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

ZELVOR_LOGGING_CATEGORY(lcPulse, "PulseAudio")

using namespace Qt::StringLiterals;

namespace zelvor::audio {

namespace {

constexpr pa_sample_spec kStreamSpec{PA_SAMPLE_FLOAT32LE, kStreamSampleRate, kStreamChannels};
// One frame is a sample for each channel: with stereo float32, 4 * 2 = 8 bytes. libpulse counts in
// bytes and the callbacks in frames, so conversions between the two go through this constant.
constexpr std::size_t kFrameBytes = sizeof(float) * kStreamChannels;

/// Holds the main loop's lock for a scope.
class LoopLock
{
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop)
    {
        // libpulse forbids taking this lock on the main loop's own thread, where it is already
        // held. The data callbacks therefore must not call backend methods that use LoopLock.
        pa_threaded_mainloop_lock(loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

} // namespace

// One stream with its request and callbacks. libpulse keeps the entry's raw address as userdata,
// so the entry must stay at one address and outlive the stream's callbacks; holding it by
// unique_ptr lets ownership move into and out of m_streams without moving the entry itself.
// isRecord tells which request and which set of callbacks is filled in.
struct PulseAudioBackend::StreamEntry
{
    PulseAudioBackend* owner = nullptr;
    StreamId id = 0;
    pa_stream* stream = nullptr;
    bool isRecord = true;
    bool ready = false; // main loop's lock
    RecordStreamRequest record;
    PlaybackStreamRequest playback;
    RecordCallbacks recordCallbacks;
    PlaybackCallbacks playbackCallbacks;
};

/// libpulse's C callbacks; they run on the main loop's thread with its lock held.
struct PulseCallbacks
{
    static void contextState(pa_context*, void* userdata)
    {
        auto* self = static_cast<PulseAudioBackend*>(userdata);
        // Carries no state itself: it wakes the threads blocked in connect, finish or openStream,
        // and each of them checks its own condition again. Without it, a lost connection would
        // leave finish waiting for a reply that cannot come.
        pa_threaded_mainloop_signal(self->m_loop, 0);
    }

    static void operationState(pa_operation*, void* userdata)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
    }

    static void
    subscription(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata)
    {
        auto* self = static_cast<PulseAudioBackend*>(userdata);
        // The type packs the facility and the kind of change into one value, so each is masked out
        // before it is compared.
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
            return;
        }
        PulseAudioBackend::Event event;
        event.kind = PulseAudioBackend::Event::Kind::sinkInput;
        event.sinkInput.index = index;
        switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
        case PA_SUBSCRIPTION_EVENT_NEW:
            event.sinkInput.kind = SinkInputEvent::Kind::added;
            break;
        case PA_SUBSCRIPTION_EVENT_REMOVE:
            event.sinkInput.kind = SinkInputEvent::Kind::removed;
            break;
        default:
            event.sinkInput.kind = SinkInputEvent::Kind::changed;
            break;
        }
        // Observers are not called here because they may query the backend, and such a query waits
        // for this very thread to process the reply.
        self->post(std::move(event));
    }

    static void streamState(pa_stream* stream, void* userdata)
    {
        auto* entry = static_cast<PulseAudioBackend::StreamEntry*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        // ready is set only once openStream has succeeded, so a failure while opening is reported
        // by its return value and not by onEnded as well. Clearing it here limits a stream to one
        // streamEnded event, even if it passes through more than one bad state.
        if (entry->ready && !PA_STREAM_IS_GOOD(state)) {
            entry->ready = false;
            PulseAudioBackend::Event event;
            event.kind = PulseAudioBackend::Event::Kind::streamEnded;
            event.stream = entry->id;
            const int code = pa_context_errno(entry->owner->m_context);
            event.error = BackendError{code, QString::fromUtf8(pa_strerror(code))};
            entry->owner->post(std::move(event));
        }
        // Signalled on every state change, since openStream waits on this for the stream to become
        // ready or fail.
        pa_threaded_mainloop_signal(entry->owner->m_loop, 0);
    }

    // Real-time: hands the server's memory straight to the callback. libpulse calls this for
    // every piece the server sends (PulseAudio often sends a fragment as two or three), telling
    // how much its queue holds: taking exactly that needs a peek and a drop per piece and no
    // further call, and each call into libpulse costs a system call (its check for a fork).
    static void streamRead(pa_stream* stream, std::size_t queued, void* userdata)
    {
        auto* entry = static_cast<PulseAudioBackend::StreamEntry*>(userdata);
        // Example: with 3840 bytes queued in pieces of 2048 and 1792, the first pass delivers 256
        // frames and leaves 1792, the second delivers 224 and leaves 0, so the loop ends without
        // another peek to find the queue empty.
        while (queued > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            if (entry->recordCallbacks.onFrames) {
                entry->recordCallbacks.onFrames(static_cast<const float*>(data),
                                                bytes / kFrameBytes);
            }
            // Without the drop, the next peek would return the same piece again. The memory
            // belongs to libpulse and is gone afterwards, so onFrames has to copy whatever it
            // wants to keep.
            pa_stream_drop(stream);
            // The minimum keeps the unsigned count from wrapping round to a huge value if a piece
            // is larger than what was left to take.
            queued -= std::min(queued, bytes);
        }
    }

    // Real-time: the callback fills the server's own buffer.
    static void streamWrite(pa_stream* stream, std::size_t requested, void* userdata)
    {
        auto* entry = static_cast<PulseAudioBackend::StreamEntry*>(userdata);
        // libpulse may offer a smaller block than asked for, so the loop goes on until less than
        // one whole frame is still requested.
        while (requested >= kFrameBytes) {
            void* data = nullptr;
            std::size_t bytes = requested;
            if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data || bytes < kFrameBytes) {
                return;
            }
            const std::size_t frames = bytes / kFrameBytes;
            auto* out = static_cast<float*>(data);
            std::size_t filled = 0;
            if (entry->playbackCallbacks.onNeedFrames) {
                // Capped at the block's size, so that a callback returning too large a count
                // cannot push the start of the silence below past the end of the buffer.
                filled = std::min(frames, entry->playbackCallbacks.onNeedFrames(out, frames));
            }
            // Whatever the callback did not fill becomes silence, as the block would otherwise
            // play leftover memory. Example: for 3840 requested bytes, frames is 480; if the
            // callback fills 300, samples 600 up to 960 are zeroed and all 480 frames are written,
            // which keeps the stream supplied.
            std::fill(out + filled * kStreamChannels, out + frames * kStreamChannels, 0.0F);
            if (pa_stream_write(stream, data, frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) <
                0) {
                return;
            }
            requested -= std::min(requested, frames * kFrameBytes);
        }
    }
};

namespace {

/// Waits for an operation under the main loop's lock; false when the connection broke first.
bool finish(pa_threaded_mainloop* loop, pa_context* context, pa_operation* operation)
{
    // libpulse returns a null operation when a request could not even be sent; callers pass it
    // straight in and get the same false as for a broken connection.
    if (!operation) {
        return false;
    }
    pa_operation_set_state_callback(operation, &PulseCallbacks::operationState, loop);
    // The wait releases the lock while it sleeps and takes it again before returning, which lets
    // the main loop deliver the reply. Wake-ups are shared by everything waiting on this loop, so
    // one may concern another request; hence both states are checked again each time.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            // Cancelling guarantees that the request's callback will not run later. It matters
            // because callers pass the address of a local variable as userdata, which is gone once
            // they return.
            pa_operation_cancel(operation);
            break;
        }
        pa_threaded_mainloop_wait(loop);
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // Gives up the caller's reference on success and failure alike, so the operation must not be
    // used after this call.
    pa_operation_unref(operation);
    return done;
}

struct SinkFacts
{
    std::uint32_t index = PA_INVALID_INDEX;
    QString name;
    QString monitor;
};

} // namespace

PulseAudioBackend::PulseAudioBackend() = default;

common::Expected<std::shared_ptr<PulseAudioBackend>, BackendError>
PulseAudioBackend::connect(const QString& applicationName, const QString& server)
{
    // From here on an early return destroys the backend, and the destructor copes with whatever
    // has been set up so far: it tests the loop, the context and the event thread separately.
    std::shared_ptr<PulseAudioBackend> backend(new PulseAudioBackend());
    backend->m_loop = pa_threaded_mainloop_new();
    if (!backend->m_loop) {
        return common::Unexpected(BackendError{PA_ERR_INTERNAL, u"No main loop"_s});
    }
    pa_threaded_mainloop_set_name(backend->m_loop, "pulse-audio");
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.zelvor.broadcaster");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
    const QByteArray name = applicationName.toUtf8();
    backend->m_context = pa_context_new_with_proplist(
        pa_threaded_mainloop_get_api(backend->m_loop), name.constData(), properties);
    // The context has taken its own copy of the properties, so the list is freed whether or not
    // the context could be made.
    pa_proplist_free(properties);
    if (!backend->m_context) {
        return common::Unexpected(BackendError{PA_ERR_INTERNAL, u"No context"_s});
    }
    pa_context_set_state_callback(backend->m_context, &PulseCallbacks::contextState, backend.get());
    pa_context_set_subscribe_callback(
        backend->m_context, &PulseCallbacks::subscription, backend.get());

    if (pa_threaded_mainloop_start(backend->m_loop) < 0) {
        return common::Unexpected(BackendError{PA_ERR_INTERNAL, u"Main loop did not start"_s});
    }
    // The thread gets a plain pointer: a shared_ptr would keep the backend alive through its own
    // thread, and the destructor that ends that thread would never run.
    backend->m_eventThread = std::thread([raw = backend.get()] { raw->runEvents(); });

    const QByteArray address = server.toUtf8();
    {
        // Held from the connection request through the state checks, so no state change can slip
        // in between a check and the wait. The inner scope also matters on failure: the lock is
        // released before the backend is destroyed, which stops the loop and must not happen with
        // the lock held.
        const LoopLock lock(backend->m_loop);
        if (pa_context_connect(backend->m_context,
                               server.isEmpty() ? nullptr : address.constData(),
                               PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0) {
            return common::Unexpected(backend->lastError());
        }
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(backend->m_context);
            if (state == PA_CONTEXT_READY) {
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                return common::Unexpected(backend->lastError());
            }
            pa_threaded_mainloop_wait(backend->m_loop);
        }
        if (!finish(backend->m_loop,
                    backend->m_context,
                    pa_context_subscribe(
                        backend->m_context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))) {
            return common::Unexpected(backend->lastError());
        }
    }
    qCInfo(lcPulse,
           "Connected to %s",
           pa_context_get_server(backend->m_context) ? pa_context_get_server(backend->m_context)
                                                     : "the sound server");
    return backend;
}

PulseAudioBackend::~PulseAudioBackend()
{
    // The ids are gathered first because closeStream erases from m_streams and takes
    // m_registryMutex itself, which is not recursive.
    std::vector<StreamId> open;
    {
        const std::lock_guard lock(m_registryMutex);
        for (const auto& [id, entry] : m_streams) {
            open.push_back(id);
        }
    }
    for (const StreamId id : open) {
        closeStream(id);
    }
    if (m_eventThread.joinable()) {
        // A default Event is a quit event. It goes to the back of the queue, so events already
        // waiting are still dispatched before the thread ends. The thread is joined while loop and
        // context still exist, because an observer running at that moment may be using them.
        post(Event{});
        m_eventThread.join();
    }
    if (m_loop) {
        // Stopping joins the loop's thread, so it must be called without the loop's lock. With
        // that thread gone, the context can be taken down below without locking.
        pa_threaded_mainloop_stop(m_loop);
    }
    if (m_context) {
        // Cleared first because disconnecting changes the context's state, which would otherwise
        // call back into an object being destroyed.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop) {
        pa_threaded_mainloop_free(m_loop);
    }
}

BackendError PulseAudioBackend::lastError() const
{
    // libpulse keeps just the latest error per context, so this has to be read right after the
    // failure, before another call on the context can replace it.
    const int code = m_context ? pa_context_errno(m_context) : PA_ERR_INTERNAL;
    return BackendError{code, QString::fromUtf8(pa_strerror(code))};
}

void PulseAudioBackend::post(Event event)
{
    {
        const std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(event));
    }
    m_queueChanged.notify_one();
}

void PulseAudioBackend::runEvents()
{
    for (;;) {
        Event event;
        {
            std::unique_lock lock(m_queueMutex);
            // The predicate covers events posted before the wait began, whose notification nobody
            // was there to receive.
            m_queueChanged.wait(lock, [this] { return !m_queue.empty(); });
            event = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (event.kind == Event::Kind::quit) {
            return;
        }
        // Taken only after the queue's lock is released, so the main loop can go on posting
        // however long a callback takes. A stream may be closed between the pop and this point,
        // which is why it is looked up again below.
        const std::lock_guard dispatch(m_dispatchMutex);
        if (event.kind == Event::Kind::sinkInput) {
            // Copied, so that an observer may add or remove observers.
            const auto observers = m_observers;
            for (const auto& [id, observer] : observers) {
                // An earlier observer may have removed this one during the same event; the copy
                // still lists it, but it must not be called after its removal. Observers added
                // meanwhile are not in the copy and first see the next event.
                if (m_observers.contains(id)) {
                    observer(event.sinkInput);
                }
            }
        } else {
            // Copied out so that it runs without m_registryMutex, which closeStream needs, and so
            // that a callback closing its own stream does not destroy the function being executed.
            // If the stream has already been closed, nothing is found and the event is dropped.
            std::function<void(const BackendError&)> onEnded;
            {
                const std::lock_guard lock(m_registryMutex);
                const auto found = m_streams.find(event.stream);
                if (found != m_streams.end()) {
                    onEnded = found->second->isRecord ? found->second->recordCallbacks.onEnded
                                                      : found->second->playbackCallbacks.onEnded;
                }
            }
            if (onEnded) {
                onEnded(event.error);
            }
        }
    }
}

common::Expected<ServerInfo, BackendError> PulseAudioBackend::serverInfo()
{
    const LoopLock lock(m_loop);
    ServerInfo info;
    if (!finish(m_loop,
                m_context,
                pa_context_get_server_info(
                    m_context,
                    [](pa_context*, const pa_server_info* server, void* userdata) {
                        auto& out = *static_cast<ServerInfo*>(userdata);
                        // The strings belong to libpulse and last only for the callback, so they
                        // are converted here. The lambda captures nothing because libpulse takes a
                        // plain function pointer; the result travels through userdata.
                        if (server) {
                            out.defaultSinkName = QString::fromUtf8(server->default_sink_name);
                            out.defaultSourceName = QString::fromUtf8(server->default_source_name);
                        }
                    },
                    &info))) {
        return common::Unexpected(lastError());
    }
    if (!info.defaultSinkName.isEmpty()) {
        const QByteArray sink = info.defaultSinkName.toUtf8();
        SinkFacts facts;
        // The result is ignored on purpose of the return type: if the sink cannot be looked up,
        // the monitor's name stays empty and the rest of the information is still returned.
        finish(m_loop,
               m_context,
               pa_context_get_sink_info_by_name(
                   m_context,
                   sink.constData(),
                   [](pa_context*, const pa_sink_info* sinkInfo, int eol, void* userdata) {
                       if (eol == 0 && sinkInfo) {
                           static_cast<SinkFacts*>(userdata)->monitor =
                               QString::fromUtf8(sinkInfo->monitor_source_name);
                       }
                   },
                   &facts));
        info.defaultSinkMonitor = facts.monitor;
    }
    return info;
}

common::Expected<std::vector<ClientInfo>, BackendError> PulseAudioBackend::clients()
{
    const LoopLock lock(m_loop);
    std::vector<ClientInfo> list;
    if (!finish(m_loop,
                m_context,
                pa_context_get_client_info_list(
                    m_context,
                    [](pa_context*, const pa_client_info* client, int eol, void* userdata) {
                        // List callbacks run once per item with eol at 0, then a last time with a
                        // nonzero eol and no item: positive at the end of the list, negative on an
                        // error.
                        if (eol != 0 || !client) {
                            return;
                        }
                        static_cast<std::vector<ClientInfo>*>(userdata)->push_back(
                            internal::clientInfoFrom(*client));
                    },
                    &list))) {
        return common::Unexpected(lastError());
    }
    return list;
}

namespace {

// Maps sink indexes to the names of their monitor sources with a single request, so that filling
// in a whole list of sink inputs does not take one round trip per input. Needs the main loop's
// lock. If the request fails the map stays empty, and callers leave the monitor's name unset.
std::map<std::uint32_t, QString> sinkMonitors(pa_threaded_mainloop* loop, pa_context* context)
{
    std::map<std::uint32_t, QString> monitors;
    finish(loop,
           context,
           pa_context_get_sink_info_list(
               context,
               [](pa_context*, const pa_sink_info* sink, int eol, void* userdata) {
                   if (eol == 0 && sink) {
                       (*static_cast<std::map<std::uint32_t, QString>*>(userdata))[sink->index] =
                           QString::fromUtf8(sink->monitor_source_name);
                   }
               },
               &monitors));
    return monitors;
}

SinkInputInfo sinkInputFrom(const pa_sink_input_info* input)
{
    SinkInputInfo info;
    info.index = input->index;
    // A sink input without a client, such as one made by a server module, carries
    // PA_INVALID_INDEX; clientIndex then keeps its default instead of that marker.
    if (input->client != PA_INVALID_INDEX) {
        info.clientIndex = input->client;
    }
    info.sinkIndex = input->sink;
    return info;
}

} // namespace

common::Expected<std::vector<SinkInputInfo>, BackendError> PulseAudioBackend::sinkInputs()
{
    const LoopLock lock(m_loop);
    std::vector<SinkInputInfo> list;
    if (!finish(m_loop,
                m_context,
                pa_context_get_sink_input_info_list(
                    m_context,
                    [](pa_context*, const pa_sink_input_info* input, int eol, void* userdata) {
                        if (eol == 0 && input) {
                            static_cast<std::vector<SinkInputInfo>*>(userdata)->push_back(
                                sinkInputFrom(input));
                        }
                    },
                    &list))) {
        return common::Unexpected(lastError());
    }
    const auto monitors = sinkMonitors(m_loop, m_context);
    for (SinkInputInfo& input : list) {
        // The lock is released while waiting for each reply, so the sinks may have changed between
        // the two requests. An input whose sink is not in the map keeps its place in the list
        // without a monitor name.
        if (const auto found = monitors.find(input.sinkIndex); found != monitors.end()) {
            input.sinkMonitorSource = found->second;
        }
    }
    return list;
}

common::Expected<SinkInputInfo, BackendError> PulseAudioBackend::sinkInput(std::uint32_t index)
{
    const LoopLock lock(m_loop);
    std::optional<SinkInputInfo> found;
    // For an index that does not exist, the server's reply arrives with a negative eol and no
    // info. The operation still counts as done, so found has to be tested as well.
    if (!finish(m_loop,
                m_context,
                pa_context_get_sink_input_info(
                    m_context,
                    index,
                    [](pa_context*, const pa_sink_input_info* input, int eol, void* userdata) {
                        if (eol == 0 && input) {
                            *static_cast<std::optional<SinkInputInfo>*>(userdata) =
                                sinkInputFrom(input);
                        }
                    },
                    &found)) ||
        !found) {
        return common::Unexpected(
            BackendError{PA_ERR_NOENTITY, QString::fromUtf8(pa_strerror(PA_ERR_NOENTITY))});
    }
    const auto monitors = sinkMonitors(m_loop, m_context);
    if (const auto monitor = monitors.find(found->sinkIndex); monitor != monitors.end()) {
        found->sinkMonitorSource = monitor->second;
    }
    return *found;
}

common::Expected<std::vector<SourceInfo>, BackendError> PulseAudioBackend::sources()
{
    const LoopLock lock(m_loop);
    std::vector<SourceInfo> list;
    if (!finish(m_loop,
                m_context,
                pa_context_get_source_info_list(
                    m_context,
                    [](pa_context*, const pa_source_info* source, int eol, void* userdata) {
                        if (eol != 0 || !source) {
                            return;
                        }
                        static_cast<std::vector<SourceInfo>*>(userdata)->push_back(
                            internal::sourceInfoFrom(*source));
                    },
                    &list))) {
        return common::Unexpected(lastError());
    }
    return list;
}

std::optional<std::uint32_t> PulseAudioBackend::ownClientIndex()
{
    const LoopLock lock(m_loop);
    const std::uint32_t index = pa_context_get_index(m_context);
    if (index == PA_INVALID_INDEX) {
        return std::nullopt;
    }
    return index;
}

common::Expected<AudioBackend::StreamId, BackendError>
PulseAudioBackend::openRecordStream(const RecordStreamRequest& request, RecordCallbacks callbacks)
{
    auto entry = std::make_unique<StreamEntry>();
    entry->isRecord = true;
    entry->record = request;
    entry->recordCallbacks = std::move(callbacks);
    return openStream(std::move(entry));
}

common::Expected<AudioBackend::StreamId, BackendError>
PulseAudioBackend::openPlaybackStream(const PlaybackStreamRequest& request,
                                      PlaybackCallbacks callbacks)
{
    auto entry = std::make_unique<StreamEntry>();
    entry->isRecord = false;
    entry->playback = request;
    entry->playbackCallbacks = std::move(callbacks);
    return openStream(std::move(entry));
}

common::Expected<AudioBackend::StreamId, BackendError>
PulseAudioBackend::openStream(std::unique_ptr<StreamEntry> entry)
{
    entry->owner = this;
    {
        const std::lock_guard lock(m_registryMutex);
        // The number is used up even if opening fails: when stream 1 fails, the next attempt gets
        // 2. An id therefore never comes to mean another stream.
        entry->id = m_nextStream++;
    }
    StreamEntry* raw = entry.get();
    const QByteArray name =
        (entry->isRecord ? entry->record.streamName : entry->playback.streamName).toUtf8();
    const QString deviceName =
        entry->isRecord ? entry->record.sourceName : entry->playback.sinkName;
    const QByteArray device = deviceName.toUtf8();

    const LoopLock lock(m_loop);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
        return common::Unexpected(lastError());
    }
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    // From here until the entry is stored, each failure path has to release the stream itself, as
    // StreamEntry does not do so when destroyed.
    raw->stream = pa_stream_new(m_context, name.constData(), &kStreamSpec, &map);
    if (!raw->stream) {
        return common::Unexpected(lastError());
    }
    pa_stream_set_state_callback(raw->stream, &PulseCallbacks::streamState, raw);
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes); // every field: the server's choice
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    int connected = -1;
    if (raw->isRecord) {
        if (raw->record.sinkInput) {
            // Limits the recording to the sound of that one sink input rather than everything its
            // sink plays. It takes effect only if set before the stream is connected.
            pa_stream_set_monitor_stream(raw->stream, *raw->record.sinkInput);
        }
        pa_stream_set_read_callback(raw->stream, &PulseCallbacks::streamRead, raw);
        // The request counts frames and libpulse bytes: 480 frames, 10 ms at 48000 Hz, become 3840
        // bytes.
        attributes.fragsize = static_cast<std::uint32_t>(raw->record.fragmentFrames * kFrameBytes);
        connected = pa_stream_connect_record(
            raw->stream, deviceName.isEmpty() ? nullptr : device.constData(), &attributes, flags);
    } else {
        pa_stream_set_write_callback(raw->stream, &PulseCallbacks::streamWrite, raw);
        attributes.tlength =
            static_cast<std::uint32_t>(raw->playback.targetLatencyFrames * kFrameBytes);
        connected = pa_stream_connect_playback(raw->stream,
                                               deviceName.isEmpty() ? nullptr : device.constData(),
                                               &attributes,
                                               flags,
                                               nullptr,
                                               nullptr);
    }
    if (connected == 0) {
        // Waiting releases the lock, so the data callbacks can already run before the caller has
        // received the stream's id.
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(raw->stream);
            if (state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state)) {
                break;
            }
            pa_threaded_mainloop_wait(m_loop);
        }
    }
    if (connected < 0 || pa_stream_get_state(raw->stream) != PA_STREAM_READY) {
        // Read before the cleanup, whose calls on the same context could replace the error. The
        // callbacks are then cleared because they point at the entry, which is freed on return.
        const BackendError error = lastError();
        pa_stream_set_state_callback(raw->stream, nullptr, nullptr);
        pa_stream_set_read_callback(raw->stream, nullptr, nullptr);
        pa_stream_set_write_callback(raw->stream, nullptr, nullptr);
        // A stream whose connect call was refused was never connected, so there is nothing to
        // disconnect and only the reference is dropped.
        if (connected == 0) {
            pa_stream_disconnect(raw->stream);
        }
        pa_stream_unref(raw->stream);
        return common::Unexpected(error);
    }
    // The main loop's lock is held from here until the entry is in m_streams. The state callback
    // cannot run in between, so a streamEnded event is never posted for a stream the event thread
    // could not find yet.
    raw->ready = true;
    const StreamId id = raw->id;
    {
        const std::lock_guard registry(m_registryMutex);
        m_streams.emplace(id, std::move(entry));
    }
    return id;
}

std::optional<std::uint32_t> PulseAudioBackend::streamIndex(StreamId stream)
{
    const LoopLock lock(m_loop);
    const std::lock_guard registry(m_registryMutex);
    const auto found = m_streams.find(stream);
    if (found == m_streams.end()) {
        return std::nullopt;
    }
    const std::uint32_t index = pa_stream_get_index(found->second->stream);
    if (index == PA_INVALID_INDEX) {
        return std::nullopt;
    }
    return index;
}

void PulseAudioBackend::closeStream(StreamId stream)
{
    std::unique_ptr<StreamEntry> entry;
    {
        // Waits for an onEnded of this stream in progress (unless this is its thread).
        const std::lock_guard dispatch(m_dispatchMutex);
        const std::lock_guard registry(m_registryMutex);
        const auto found = m_streams.find(stream);
        // An unknown id, or one closed before, is ignored, so closing twice does no harm.
        if (found == m_streams.end()) {
            return;
        }
        entry = std::move(found->second);
        m_streams.erase(found);
    }
    // The data callbacks run with this lock held, so taking it waits for one in progress, and
    // clearing them ensures none follows. m_registryMutex is already released, because openStream
    // and streamIndex take it while holding this lock and the opposite order could deadlock. The
    // entry is declared first and so outlives the lock.
    const LoopLock lock(m_loop);
    // Cleared before disconnecting, so that a deliberate close is not reported as an ended stream.
    pa_stream_set_state_callback(entry->stream, nullptr, nullptr);
    pa_stream_set_read_callback(entry->stream, nullptr, nullptr);
    pa_stream_set_write_callback(entry->stream, nullptr, nullptr);
    pa_stream_disconnect(entry->stream);
    pa_stream_unref(entry->stream);
}

AudioBackend::ObserverId
PulseAudioBackend::addSinkInputObserver(std::function<void(const SinkInputEvent&)> observer)
{
    const std::lock_guard dispatch(m_dispatchMutex);
    const ObserverId id = m_nextObserver++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void PulseAudioBackend::removeSinkInputObserver(ObserverId observer)
{
    // Waits for a dispatch in progress on the event thread, so once this returns the observer is
    // not running and will not be called again. An observer may remove itself, since the mutex is
    // recursive and the copy being executed stays intact.
    const std::lock_guard dispatch(m_dispatchMutex);
    m_observers.erase(observer);
}

} // namespace zelvor::audio
