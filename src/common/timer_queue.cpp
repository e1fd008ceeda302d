#include "common/timer_queue.h"

namespace zelvor::common {

TimerQueue::TimerQueue(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock)
{
    // A child, so that it follows the queue when the queue moves to another thread.
    m_wakeup.setParent(this);
    m_wakeup.setSingleShot(true);
    m_wakeup.setTimerType(Qt::PreciseTimer);
    connect(&m_wakeup, &QTimer::timeout, this, &TimerQueue::fireDue);
    m_clock.addObserver(this);
}

TimerQueue::~TimerQueue()
{
    // Waits for a jump report in progress; events it queued to us die with this object.
    m_clock.removeObserver(this);
}

TimerQueue::TimerId TimerQueue::start(std::chrono::steady_clock::duration delay,
                                      std::function<void()> fn)
{
    if (!fn) {
        return TimerId::none;
    }
    const TimerId id{++m_lastId};
    const auto due = m_clock.steadyNow() + std::max(delay, std::chrono::steady_clock::duration{});
    m_timers.emplace(DueKey{due, id}, std::move(fn));
    m_dueTimes.emplace(id, due);
    armWakeup();
    return id;
}

void TimerQueue::stop(TimerId id)
{
    const auto found = m_dueTimes.find(id);
    if (found == m_dueTimes.end()) {
        return;
    }
    m_timers.erase(DueKey{found->second, id});
    m_dueTimes.erase(found);
    armWakeup();
}

bool TimerQueue::isActive(TimerId id) const
{
    return m_dueTimes.contains(id);
}

void TimerQueue::clockAdvanced()
{
    // Any thread: check again from our own event loop.
    QMetaObject::invokeMethod(this, &TimerQueue::fireDue, Qt::QueuedConnection);
}

void TimerQueue::fireDue()
{
    // A timer may start or stop others; take one due timer at a time and look again.
    const auto now = m_clock.steadyNow();
    while (!m_timers.empty() && m_timers.begin()->first.first <= now) {
        auto node = m_timers.extract(m_timers.begin());
        m_dueTimes.erase(node.key().second);
        node.mapped()();
    }
    armWakeup();
}

void TimerQueue::armWakeup()
{
    if (m_timers.empty()) {
        m_wakeup.stop();
        return;
    }
    const auto wait = m_timers.begin()->first.first - m_clock.steadyNow();
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(wait, std::chrono::steady_clock::duration{}));
    // Clamp to what QTimer takes; a later wake-up finds nothing due and arms again.
    constexpr std::chrono::milliseconds kLongest{24 * 3600 * 1000};
    m_wakeup.start(std::min(waitMs, kLongest));
}

} // namespace zelvor::common
