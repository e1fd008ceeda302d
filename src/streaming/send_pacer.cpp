#include "streaming/send_pacer.h"

#include "common/thread_bound.h"

#include <algorithm>

namespace zelvor::streaming {

SendPacer::SendPacer(common::Clock& clock, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), m_clock(clock), m_interval(interval),
      m_timers(new common::TimerQueue(clock, this))
{}

SendPacer::~SendPacer() = default;

std::shared_ptr<SendPacer> SendPacer::create(common::Clock& clock, QThread* networkThread)
{
    auto* pacer = new SendPacer(clock);
    pacer->moveToThread(networkThread);
    return common::shareOwnedByItsThread(pacer);
}

void SendPacer::requestTurn(const void* key, std::function<void()> turn)
{
    const auto sameKey = [key](const auto& waiting) {
        return waiting.first == key;
    };
    if (std::ranges::any_of(m_waiting, sameKey)) {
        return;
    }
    m_waiting.emplace_back(key, std::move(turn));
    if (m_nextTurn == common::TimerQueue::TimerId::none) {
        m_nextTurn = m_timers->start(m_interval, [this] { runTurn(); });
    }
}

void SendPacer::cancel(const void* key)
{
    const auto sameKey = [key](const auto& waiting) {
        return waiting.first == key;
    };
    std::erase_if(m_waiting, sameKey);
    // A client that goes during a turn (its own turn may close it) is not run afterwards.
    for (auto& running : m_running) {
        if (running.first == key) {
            running.second = nullptr;
        }
    }
    if (m_waiting.empty()) {
        m_timers->stop(m_nextTurn);
        m_nextTurn = common::TimerQueue::TimerId::none;
    }
}

void SendPacer::runTurn()
{
    m_nextTurn = common::TimerQueue::TimerId::none;
    m_running.swap(m_waiting);
    // A client that asks again now gets the next turn an interval after this one (requestTurn()).
    for (std::size_t i = 0; i < m_running.size(); ++i) {
        if (auto turn = std::exchange(m_running[i].second, nullptr)) {
            turn();
        }
    }
    m_running.clear();
}

} // namespace zelvor::streaming
