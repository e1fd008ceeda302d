#include "support/joined_thread.h"

#include "support/event_loop.h"

#include <QFileInfo>
#include <QObject>
#include <QString>

#include <unistd.h>

namespace zelvor::test {

JoinedThread::JoinedThread() = default;

JoinedThread::~JoinedThread()
{
    stop();
}

void JoinedThread::start()
{
    m_context.moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        &m_context, [this] { m_threadId = ::gettid(); }, Qt::BlockingQueuedConnection);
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
    const QString task = QStringLiteral("/proc/self/task/%1").arg(m_threadId.exchange(0));
    return processEventsUntil([&task] { return !QFileInfo::exists(task); });
}

} // namespace zelvor::test
