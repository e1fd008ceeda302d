#pragma once

#include "common/clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace zelvor::common {

/// A serial task queue with a thread of its own: tasks run one at a time on that thread, in the
/// order they were posted. A delayed task joins the queue when it comes due on the injected
/// clock; tasks that come due together join in due order (and in posting order for equal due
/// times). A task that throws is logged and the worker goes on.
///
/// stop() (and the destructor) lets the tasks already in the queue run, so that a pipeline's
/// final flush is not lost, drops the delayed tasks not yet due, refuses later posts and joins the
/// thread.
///
/// post() locks a mutex and may allocate: it is not for real-time threads.
///
/// Thread: public functions on any thread; tasks on the worker's own thread. stop() on the
/// worker's own thread is refused (it would wait for itself), and the destructor must not run
/// there. The clock outlives the worker.
class WorkerThread final : private Clock::Observer
{
public:
    using Task = std::function<void()>;
    /// Names a delayed task for cancel(); TaskId::none names no task.
    enum class TaskId : std::uint64_t
    {
        none = 0,
    };

    /// Starts the thread, named name (cut to the system's 15 characters).
    WorkerThread(std::string name, Clock& clock);
    ~WorkerThread() override;

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    /// Queues task; false (and the task is dropped) once the worker is stopping or when the task
    /// is empty.
    bool post(Task task);
    /// Queues task to join the queue once the clock has advanced by delay; TaskId::none (and the
    /// task is dropped) once the worker is stopping or when the task is empty.
    TaskId postDelayed(std::chrono::steady_clock::duration delay, Task task);
    /// Removes a delayed task that has not started yet: true when it was removed and so will
    /// never run, false when it has run or is running, was cancelled already, or was dropped.
    bool cancel(TaskId id);

    /// True on the worker's own thread, that is, inside a task.
    bool isCurrentThread() const;

    /// Runs what is queued, drops delayed tasks not yet due and joins the thread; later posts are
    /// refused. Returns false, and does nothing, when called on the worker's own thread.
    bool stop();

private:
    using DueKey = std::pair<std::chrono::steady_clock::time_point, TaskId>;
    struct QueuedTask
    {
        TaskId id = TaskId::none; // of a delayed task that came due, so that cancel() finds it
        Task task;
    };

    void clockAdvanced() override;
    void run();
    /// Moves the delayed tasks due by now to the queue. Needs m_mutex.
    std::chrono::steady_clock::time_point queueDueTasks();
    void runTask(const Task& task) const;

    const std::string m_name;
    Clock& m_clock;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::uint64_t m_lastTaskId = 0;
    std::deque<QueuedTask> m_queue;
    std::map<DueKey, Task> m_delayed; // by due time, then by id (posting order)
    std::unordered_map<TaskId, std::chrono::steady_clock::time_point> m_dueTimes; // of m_delayed

    std::mutex m_joinMutex; // serialises the join of concurrent stop() calls
    std::thread m_thread;
    std::thread::id m_threadId; // set once in the constructor, before any task can run
};

} // namespace zelvor::common
