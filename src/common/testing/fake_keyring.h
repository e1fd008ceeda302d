#pragma once

#include "common/async_secret_store.h"
#include "common/secret_store.h"

#include <QObject>

#include <cstddef>
#include <deque>
#include <functional>

namespace zelvor::common::testing {

/// Fakes the desktop's keyring (AsyncSecretStore) over a store that answers at once (the test's
/// FlakySecretStore or InMemorySecretStore): each job runs against that store, in order, and its
/// answer comes from the event loop, as the keyring's does. While held, jobs wait, unanswered (a
/// locked keyring on its unlock prompt), until the test answers them or lets go.
///
/// Thread: main. The items' store outlives the fake.
class FakeKeyring final : public QObject, public AsyncSecretStore
{
    Q_OBJECT

public:
    explicit FakeKeyring(SecretStore& items, QObject* parent = nullptr);

    void read(const QString& account, const QString& service, ReadDone done) override;
    void write(const QString& value,
               const QString& account,
               const QString& service,
               WriteDone done) override;
    void remove(const QString& account, const QString& service, WriteDone done) override;

    /// From now on jobs wait for answerWaiting() or release(), also those already started.
    void hold();
    /// Answers the jobs waiting now, in order, at once (not those they start in turn).
    void answerWaiting();
    /// Stops holding: the waiting jobs and every later one are answered from the event loop.
    void release();

    bool isHeld() const { return m_held; }
    /// Jobs not yet answered (held ones, and those whose answer is still on its way).
    std::size_t waitingJobs() const { return m_waiting.size(); }

private:
    void enqueue(std::function<void()> job);
    void answerFromEventLoop();
    void answerNext();

    SecretStore& m_items;
    bool m_held = false;
    std::deque<std::function<void()>> m_waiting;
};

} // namespace zelvor::common::testing
