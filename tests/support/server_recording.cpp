/*
 * Taps one playback stream through a libpulse record stream and keeps its left channel in memory.
 * Two threads meet here: libpulse's loop thread runs the callbacks that append samples and note
 * the end, while the caller's thread connects, waits, counts and stops. The loop's lock covers the
 * libpulse objects; a separate mutex covers the samples and the ended flag. Stopping tears the
 * connection down before it hands the samples over, so no callback can still be appending.
 */
#include "support/server_recording.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace zelvor::test {

namespace {
constexpr std::size_t kTenthOfASecond = 4800;
constexpr std::size_t kFragmentFrames = 960; // 20 ms
// 960 frames of two 4-byte floats: 7680 bytes.
constexpr auto kFragmentBytes = static_cast<std::uint32_t>(kFragmentFrames * 2 * sizeof(float));
} // namespace

struct ServerRecording::Connection
{
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;

    // Callbacks take this while the loop's lock is held, so the loop's lock must not be taken
    // while holding this one, or the two threads could deadlock.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<float> left;
    bool ended = false;

    static void contextState(pa_context*, void* userdata)
    {
        pa_threaded_mainloop_signal(static_cast<Connection*>(userdata)->loop, 0);
    }

    static void streamState(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            // Set under the mutex so that a waiter cannot miss it between checking its condition
            // and going to sleep. Samples already taken in are kept.
            const std::lock_guard lock(self->mutex);
            self->ended = true;
            self->changed.notify_all();
        }
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    // As parec writes it: what arrives, in order; a hole the server reports adds nothing.
    static void streamRead(pa_stream* stream, std::size_t queued, void* userdata)
    {
        auto* self = static_cast<Connection*>(userdata);
        while (queued > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means nothing is left to read, and then there is no fragment to drop. A
            // hole has a length but null data, and must still be dropped to get past it.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            if (data) {
                const auto* samples = static_cast<const float*>(data);
                // A fragment of 7680 bytes holds 960 frames and appends 960 values, those at even
                // indices.
                const std::size_t frames = bytes / (2 * sizeof(float));
                const std::lock_guard lock(self->mutex);
                for (std::size_t i = 0; i < frames; ++i) {
                    self->left.push_back(samples[2 * i]);
                }
                self->changed.notify_all();
            }
            pa_stream_drop(stream);
            // Clamped because the count is unsigned: a fragment larger than what remained would
            // wrap it round and keep the loop going.
            queued -= std::min(queued, bytes);
        }
    }

    bool start(std::uint32_t sinkInput)
    {
        loop = pa_threaded_mainloop_new();
        if (!loop || pa_threaded_mainloop_start(loop) < 0) {
            return false;
        }
        pa_threaded_mainloop_lock(loop);
        // When this fails, whatever was created stays in the members, and end() releases it later.
        const bool started = connect(sinkInput);
        pa_threaded_mainloop_unlock(loop);
        return started;
    }

    // Under the loop's lock.
    bool connect(std::uint32_t sinkInput)
    {
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "server-recording");
        if (!context) {
            return false;
        }
        pa_context_set_state_callback(context, &Connection::contextState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        while (pa_context_get_state(context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
                return false;
            }
            // Waiting gives up the loop's lock so that the callbacks can run. A wake-up says only
            // that something changed, so the state is read again.
            pa_threaded_mainloop_wait(loop);
        }
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 2};
        stream = pa_stream_new(context, "server-recording", &format, nullptr);
        if (!stream) {
            return false;
        }
        pa_stream_set_state_callback(stream, &Connection::streamState, this);
        pa_stream_set_read_callback(stream, &Connection::streamRead, this);
        // Has to come before connecting, since it decides what the record stream will listen to.
        if (pa_stream_set_monitor_stream(stream, sinkInput) < 0) {
            return false;
        }
        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes); // every other field: the server's choice
        attributes.fragsize = kFragmentBytes;
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, nullptr, &attributes, flags) < 0) {
            return false;
        }
        while (pa_stream_get_state(stream) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
        return true;
    }

    void end()
    {
        if (!loop) {
            return;
        }
        pa_threaded_mainloop_lock(loop);
        if (stream) {
            // Callbacks go first, so that disconnecting does not call back into this object.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        // Stopping waits for the loop thread to finish, which needs this lock, so holding it here
        // would hang.
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }
};

ServerRecording::ServerRecording(std::uint32_t stream)
    : m_connection(std::make_unique<Connection>())
{
    if (!m_connection->start(stream)) {
        const std::lock_guard lock(m_connection->mutex);
        // Lets waitUntilRecording() return false at once instead of sitting out its 30 seconds.
        m_connection->ended = true;
    }
}

ServerRecording::~ServerRecording()
{
    stop();
}

bool ServerRecording::waitUntilRecording() const
{
    std::unique_lock lock(m_connection->mutex);
    return m_connection->changed.wait_for(lock, std::chrono::seconds(30), [this] {
        // Five full fragments reach 4800 frames. The end also wakes the wait, so the size is
        // checked again: ending at 3000 frames gives false, ending after 4800 still gives true.
        return m_connection->left.size() >= kTenthOfASecond || m_connection->ended;
    }) && m_connection->left.size() >= kTenthOfASecond;
}

std::size_t ServerRecording::frames() const
{
    const std::lock_guard lock(m_connection->mutex);
    return m_connection->left.size();
}

std::vector<float> ServerRecording::stop()
{
    if (!m_connection->loop) {
        return {};
    }
    m_connection->end();
    const std::lock_guard lock(m_connection->mutex);
    return std::move(m_connection->left);
}

} // namespace zelvor::test
