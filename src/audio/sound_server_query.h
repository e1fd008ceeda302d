#pragma once

#include "audio/audio_backend.h"
#include "common/main_thread_hop.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace zelvor::audio {

/// Asks the sound server one question (the input devices, the playing applications) off the
/// main thread, so that a server that has stopped answering never freezes the window: libpulse
/// gives up on a request only after 30 seconds.
///
/// ask() puts the question on a thread of its own and waits for the answer at most the wait
/// given at construction. A prompt answer, the usual case, is returned by ask() itself, so a
/// caller that needs the answer at once (a local API request) has it. Otherwise ask() returns
/// nothing, the caller keeps what it had, and the answer goes to `late` on the main thread when
/// it comes.
///
/// While an answer is awaited, ask() does not wait at all: the question is asked once more as
/// soon as the awaited answer has come, for every `late` given meanwhile (none: nobody wants a
/// late answer, and nothing is asked again). So a stalled server holds at most one thread, and
/// an answer is never older than the ask() it is for.
///
/// Thread: main (construction, ask(), destruction); `late` runs there, and never once the
/// query is gone. The question runs on the query's thread; it must not touch the query's owner.
/// That thread holds the backend and the question only: when the server never answers, it is
/// left behind and ends with the process.
template <typename Answer>
class SoundServerQuery final
{
public:
    using Question = std::function<Answer(AudioBackend&)>;
    using Receiver = std::function<void(Answer)>;

    SoundServerQuery(std::shared_ptr<AudioBackend> backend,
                     Question question,
                     std::chrono::milliseconds wait)
        : m_backend(std::move(backend)), m_question(std::move(question)), m_wait(wait)
    {}

    /// Returns at once: a question still out is left to its thread.
    ~SoundServerQuery() = default;
    SoundServerQuery(const SoundServerQuery&) = delete;
    SoundServerQuery& operator=(const SoundServerQuery&) = delete;

    /// The answer when it comes within the wait; nothing otherwise (see the class).
    std::optional<Answer> ask(Receiver late)
    {
        if (m_awaited) {
            if (late) {
                m_nextReceivers.push_back(std::move(late));
            }
            return std::nullopt;
        }
        const std::shared_ptr<Exchange> exchange = start(false);
        std::unique_lock lock(exchange->mutex);
        if (exchange->answered.wait_for(
                lock, m_wait, [&] { return exchange->answer.has_value(); })) {
            m_awaited.reset();
            return std::move(exchange->answer);
        }
        // From here on the answer goes to the main thread when it comes.
        exchange->late = true;
        if (late) {
            m_receivers.push_back(std::move(late));
        }
        return std::nullopt;
    }

    /// Whether a question is out and its answer not yet handed on.
    bool isAsking() const { return m_awaited != nullptr; }

private:
    /// One question's answer, handed from its thread to the main thread.
    struct Exchange
    {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<Answer> answer;
        /// ask() gave up waiting: the answer is to be delivered on the main thread. An answer
        /// that ask() takes within its wait posts nothing, so that nothing is left queued for a
        /// query that may be gone by then.
        bool late = false;
    };

    /// Puts the question on a thread of its own; `late`: nobody waits for the answer in ask().
    std::shared_ptr<Exchange> start(bool late)
    {
        auto exchange = std::make_shared<Exchange>();
        exchange->late = late;
        m_awaited = exchange;
        std::thread([backend = m_backend,
                     question = m_question,
                     exchange,
                     hop = m_hop.handle(),
                     self = this] {
            Answer answer = question(*backend);
            bool deliverLate = false;
            {
                const std::lock_guard lock(exchange->mutex);
                exchange->answer = std::move(answer);
                deliverLate = exchange->late;
            }
            exchange->answered.notify_one();
            if (deliverLate) {
                // Runs only while the hop, and so the query, exists.
                hop.post([self, exchange] { self->deliver(exchange); });
            }
        }).detach();
        return exchange;
    }

    void deliver(const std::shared_ptr<Exchange>& exchange)
    {
        std::optional<Answer> answer;
        {
            const std::lock_guard lock(exchange->mutex);
            answer = std::move(exchange->answer);
        }
        std::vector<Receiver> receivers = std::exchange(m_receivers, {});
        m_awaited.reset();
        // Those who asked meanwhile get an answer to a question asked after theirs.
        if (!m_nextReceivers.empty()) {
            m_receivers = std::exchange(m_nextReceivers, {});
            start(true); // nobody waits for this one: its answer comes late
        }
        // A receiver may ask again: by now that asks anew or joins the question just started.
        for (const Receiver& receiver : receivers) {
            receiver(*answer);
        }
    }

    const std::shared_ptr<AudioBackend> m_backend;
    const Question m_question;
    const std::chrono::milliseconds m_wait;
    /// The question whose answer is awaited; none when no question is out.
    std::shared_ptr<Exchange> m_awaited;
    /// The receivers of the awaited answer, and those of the question asked after it.
    std::vector<Receiver> m_receivers;
    std::vector<Receiver> m_nextReceivers;
    common::MainThreadHop m_hop;
};

} // namespace zelvor::audio
