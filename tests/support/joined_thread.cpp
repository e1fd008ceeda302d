#include "support/joined_thread.h"

#include "support/event_loop.h"

#include <QFileInfo>
#include <QObject>
#include <QString>

#include <unistd.h>

#include <chrono>
#include <future>
#include <utility>

namespace zelvor::test {

namespace {

// Keeps its promise as the thread that made it ends, after everything the thread ran: its event
// loop, the deletions Qt makes as it finishes, and the thread-local destructors made before it.
class EndNotice final
{
public:
    explicit EndNotice(std::promise<void>& ended) : m_ended(ended) {}
    ~EndNotice() { m_ended.set_value(); }
    EndNotice(const EndNotice&) = delete;
    EndNotice& operator=(const EndNotice&) = delete;

private:
    std::promise<void>& m_ended;
};

} // namespace

JoinedThread::JoinedThread() = default;

JoinedThread::~JoinedThread()
{
    stop();
}

void JoinedThread::start()
{
    m_context.moveToThread(&m_thread);
    // The thread tells who it is as it starts, and tells again as it ends. The call is set up
    // before the thread exists, and both answers come back through futures: ThreadSanitizer sees
    // these hand-overs, where a call queued through Qt, or QThread::wait(), passes through the
    // library's own locks, which it does not see.
    m_ended = std::promise<void>();
    m_endedFuture = m_ended.get_future();
    std::promise<pid_t> started;
    std::future<pid_t> threadId = started.get_future();
    const QMetaObject::Connection told = QObject::connect(
        &m_thread,
        &QThread::started,
        &m_context,
        [this, &started] {
            thread_local const EndNotice notice(m_ended);
            started.set_value(::gettid());
        },
        Qt::DirectConnection);
    m_thread.start();
    m_threadId = threadId.get();
    QObject::disconnect(told);
}

void JoinedThread::drain()
{
    QMetaObject::invokeMethod(
        &m_context, [] {}, Qt::BlockingQueuedConnection);
}

bool JoinedThread::stop()
{
    if (m_threadId == 0) {
        return true;
    }
    // Quit from the thread itself: it takes the wake-up of the call before it closes its event
    // loop's descriptors, where a quit() from here would write to them as the thread closes them,
    // ordered only by Qt's lock, which ThreadSanitizer does not see.
    QMetaObject::invokeMethod(
        &m_context, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    m_thread.wait();
    if (m_endedFuture.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        return false;
    }
    const QString task = QStringLiteral("/proc/self/task/%1").arg(std::exchange(m_threadId, 0));
    return processEventsUntil([&task] { return !QFileInfo::exists(task); });
}

} // namespace zelvor::test
