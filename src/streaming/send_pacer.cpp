#include "streaming/send_pacer.h"

#include "common/thread_bound.h"

#include <algorithm>

namespace zelvor::streaming {

namespace {

// Matches the turn asked for under `key`.
auto turnOf(const void* key)
{
    return [key](const auto& entry) {
        return entry.first == key;
    };
}

} // namespace

SendPacer::SendPacer(common::Clock& clock, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), m_interval(interval), m_timers(new common::TimerQueue(clock, this))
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
    if (std::ranges::any_of(m_waiting, turnOf(key))) {
        return;
    }
    m_waiting.emplace_back(key, std::move(turn));
    if (m_nextTurn == common::TimerQueue::TimerId::none) {
        m_nextTurn = m_timers->start(m_interval, [this] { runTurn(); });
    }
}

void SendPacer::cancel(const void* key)
{
    std::erase_if(m_waiting, turnOf(key));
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
