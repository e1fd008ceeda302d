/*
 * Turns each keyring call into a closure in one queue shared by reads, writes and removals, run
 * first in, first out, so a read asked for after a write runs after it. The item store is touched
 * only when the job is answered, not when it is queued. Each posted event-loop call answers
 * whichever job is then in front.
 */
#include "common/testing/fake_keyring.h"

#include <QMetaObject>

#include <utility>

namespace zelvor::common::testing {

FakeKeyring::FakeKeyring(SecretStore& items, QObject* parent) : QObject(parent), m_items(items) {}

void FakeKeyring::read(const QString& account, const QString& service, ReadDone done)
{
    enqueue(
        [this, account, service, done = std::move(done)] { done(m_items.get(account, service)); });
}

void FakeKeyring::write(const QString& value,
                        const QString& account,
                        const QString& service,
                        WriteDone done)
{
    enqueue([this, value, account, service, done = std::move(done)] {
        done(m_items.set(value, account, service));
    });
}

void FakeKeyring::remove(const QString& account, const QString& service, WriteDone done)
{
    enqueue([this, account, service, done = std::move(done)] {
        done(m_items.remove(account, service));
    });
}

void FakeKeyring::hold()
{
    m_held = true;
}

void FakeKeyring::answerWaiting()
{
    // The count is taken first because an answer may queue another job: with one read waiting
    // whose callback sends a write, count is 1 and the write stays queued.
    for (std::size_t count = m_waiting.size(); count > 0 && !m_waiting.empty(); --count) {
        answerNext();
    }
}

void FakeKeyring::release()
{
    m_held = false;
    // Calls posted before hold() may still be on their way, so more calls than jobs can arrive;
    // answerNext() ignores the surplus.
    for (std::size_t i = 0; i < m_waiting.size(); ++i) {
        QMetaObject::invokeMethod(this, &FakeKeyring::answerFromEventLoop, Qt::QueuedConnection);
    }
}

void FakeKeyring::enqueue(std::function<void()> job)
{
    m_waiting.push_back(std::move(job));
    if (!m_held) {
        QMetaObject::invokeMethod(this, &FakeKeyring::answerFromEventLoop, Qt::QueuedConnection);
    }
}

void FakeKeyring::answerFromEventLoop()
{
    // A job whose answer was on its way when the test started holding waits too.
    if (!m_held) {
        answerNext();
    }
}

void FakeKeyring::answerNext()
{
    if (m_waiting.empty()) {
        return;
    }
    // Taken off the queue before it runs, as its callback may queue jobs or read waitingJobs().
    const std::function<void()> job = std::move(m_waiting.front());
    m_waiting.pop_front();
    job();
}

} // namespace zelvor::common::testing
