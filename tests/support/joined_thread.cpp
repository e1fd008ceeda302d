#include "support/joined_thread.h"

#include "support/event_loop.h"

#include <QFileInfo>
#include <QObject>
#include <QString>

#include <unistd.h>

#include <future>
#include <utility>

namespace zelvor::test {

JoinedThread::JoinedThread() = default;

JoinedThread::~JoinedThread()
{
    stop();
}

void JoinedThread::start()
{
    m_context.moveToThread(&m_thread);
    // The thread tells who it is as it starts. The call is set up before the thread exists, and
    // the id comes back through a future: ThreadSanitizer sees both hand-overs, where a call
    // queued through Qt would pass through the library's own locks, which it does not see.
    std::promise<pid_t> started;
    std::future<pid_t> threadId = started.get_future();
    const QMetaObject::Connection told = QObject::connect(
        &m_thread,
        &QThread::started,
        &m_context,
        [&started] { started.set_value(::gettid()); },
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
    m_thread.quit();
    m_thread.wait();
    const QString task = QStringLiteral("/proc/self/task/%1").arg(std::exchange(m_threadId, 0));
    return processEventsUntil([&task] { return !QFileInfo::exists(task); });
}

} // namespace zelvor::test
