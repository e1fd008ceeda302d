#include "common/worker_thread.h"

#include "common/logging.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <exception>

namespace zelvor::common {

ZELVOR_LOGGING_CATEGORY(lcWorkerThread, "WorkerThread")

namespace {

// The longest thread name Linux keeps, without the terminating zero. A longer name makes
// pthread_setname_np fail and leaves the thread unnamed.
constexpr std::size_t kMaxThreadNameLength = 15;

} // namespace

WorkerThread::WorkerThread(std::string name, Clock& clock) : m_name(std::move(name)), m_clock(clock)
{
    m_thread = std::thread([this] { run(); });
    m_threadId = m_thread.get_id();
    m_clock.addObserver(this);
}

WorkerThread::~WorkerThread()
{
    // On its own thread the worker cannot wait for itself to finish.
    assert(!isCurrentThread());
    stop();
}

bool WorkerThread::post(Task task)
{
    if (!task) {
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return false;
        }
        // Delayed tasks already due were due before this post, so they go first.
        queueDueTasks();
        m_queue.push_back({TaskId::none, std::move(task)});
    }
    m_wake.notify_one();
    return true;
}

WorkerThread::TaskId WorkerThread::postDelayed(std::chrono::steady_clock::duration delay, Task task)
{
    if (!task) {
        return TaskId::none;
    }
    const auto due = m_clock.steadyNow() + delay;
    TaskId id = TaskId::none;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return TaskId::none;
        }
        id = static_cast<TaskId>(++m_lastTaskId);
        m_delayed.emplace(DueKey{due, id}, std::move(task));
        m_dueTimes.emplace(id, due);
    }
    // The worker may be sleeping until a later due time.
    m_wake.notify_one();
    return id;
}

bool WorkerThread::cancel(TaskId id)
{
    // Destroyed after the lock is released: a task's captures may do anything when they go.
    Task removed;
    std::lock_guard lock(m_mutex);
    if (id == TaskId::none) {
        return false;
    }
    if (const auto due = m_dueTimes.find(id); due != m_dueTimes.end()) {
        const auto delayed = m_delayed.find(DueKey{due->second, id});
        removed = std::move(delayed->second);
        m_delayed.erase(delayed);
        m_dueTimes.erase(due);
        return true;
    }
    const auto queued = std::find_if(
        m_queue.begin(), m_queue.end(), [id](const QueuedTask& entry) { return entry.id == id; });
    if (queued != m_queue.end()) {
        removed = std::move(queued->task);
        m_queue.erase(queued);
        return true;
    }
    return false;
}

bool WorkerThread::isCurrentThread() const
{
    return std::this_thread::get_id() == m_threadId;
}

bool WorkerThread::stop()
{
    if (isCurrentThread()) {
        qCWarning(
            lcWorkerThread, "%s: stop() from the worker's own thread refused", m_name.c_str());
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();

    std::lock_guard joinLock(m_joinMutex);
    if (m_thread.joinable()) {
        m_thread.join();
        m_clock.removeObserver(this);
    }
    return true;
}

void WorkerThread::clockAdvanced()
{
    {
        // Taking the lock also orders this wake-up after a worker that has just read the time
        // and is about to sleep: it is asleep (and so woken) by the time the lock is ours.
        std::lock_guard lock(m_mutex);
        queueDueTasks();
    }
    m_wake.notify_one();
}

std::chrono::steady_clock::time_point WorkerThread::queueDueTasks()
{
    const auto now = m_clock.steadyNow();
    while (!m_delayed.empty() && m_delayed.begin()->first.first <= now) {
        auto due = m_delayed.extract(m_delayed.begin());
        const TaskId id = due.key().second;
        m_dueTimes.erase(id);
        m_queue.push_back({id, std::move(due.mapped())});
    }
    return now;
}

void WorkerThread::runTask(const Task& task) const
{
    try {
        task();
    } catch (const std::exception& error) {
        qCWarning(lcWorkerThread, "%s: a task threw: %s", m_name.c_str(), error.what());
    } catch (...) {
        qCWarning(lcWorkerThread, "%s: a task threw a non-standard exception", m_name.c_str());
    }
}

void WorkerThread::run()
{
    pthread_setname_np(pthread_self(), m_name.substr(0, kMaxThreadNameLength).c_str());

    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto now = queueDueTasks();
        if (!m_queue.empty()) {
            QueuedTask next = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            runTask(next.task);
            next = {}; // the task's captures go outside the lock
            lock.lock();
            continue;
        }
        if (m_stopping) {
            break;
        }
        if (m_delayed.empty()) {
            m_wake.wait(lock);
        } else {
            // Real time for a system clock; a manual clock also wakes us through clockAdvanced().
            m_wake.wait_for(lock, m_delayed.begin()->first.first - now);
        }
    }

    // Delayed tasks not yet due are dropped, their captures released outside the lock.
    const auto dropped = std::move(m_delayed);
    m_delayed.clear();
    m_dueTimes.clear();
    lock.unlock();
}

} // namespace zelvor::common
