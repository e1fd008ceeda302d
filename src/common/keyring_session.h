#pragma once

#include "common/async_secret_store.h"
#include "common/clock.h"
#include "common/timer_queue.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace zelvor::common {

/// The keyring as one session of the application uses it: every job is answered within a
/// time-out, and a keyring that fails once is left alone for the rest of the session, so that a
/// keyring that hangs (a locked one waiting on its unlock prompt) costs one wait, not one per
/// item.
///
/// - A job the keyring does not answer within the time-out (on the injected clock) is answered
///   kTimedOut.
/// - A time-out or a refusal (any failure but "no such item") makes the keyring unavailable for
///   the session: becameUnavailable() is sent, once; every other job still with the keyring is
///   answered kUnavailable at once, and every later job is answered kUnavailable (from the event
///   loop) without reaching the keyring.
/// - A read given up on that way, which the keyring answers after all (its prompt answered late),
///   is told through lateRead(): what was stored still arrives. A late answer to a write changes
///   nothing here.
///
/// Answers follow AsyncSecretStore: from the event loop, never within the call.
///
/// The session has work outstanding from a job's start until its answer has been delivered, and
/// a job that an answer's callback starts keeps it so: a chain of jobs (a read whose answer sends
/// a write) is outstanding until its last answer. becameIdle() tells when none is left, so that
/// a quitting application can give the keyring's writes a while to land.
///
/// Thread: main. The keyring and the clock outlive the session.
class KeyringSession final : public QObject, public AsyncSecretStore
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5'000};

    KeyringSession(AsyncSecretStore& keyring,
                   Clock& clock,
                   std::chrono::milliseconds timeout = kDefaultTimeout,
                   QObject* parent = nullptr);
    ~KeyringSession() override;

    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;
    KeyringSession(KeyringSession&&) = delete;
    KeyringSession& operator=(KeyringSession&&) = delete;

    void read(const QString& account, const QString& service, ReadDone done) override;
    void write(const QString& value,
               const QString& account,
               const QString& service,
               WriteDone done) override;
    void remove(const QString& account, const QString& service, WriteDone done) override;

    /// False from the first time-out or refusal on.
    bool isAvailable() const { return !m_failure.has_value(); }
    /// Whether a job was started whose answer has not been delivered yet. Reads given up on that
    /// the keyring may still answer late do not count: nothing waits for them.
    bool hasOutstandingJobs() const { return !m_waiting.empty() || m_undelivered > 0; }

    /// The user's words for a keyring that became unavailable: the one warning of a session.
    static QString warningText(const SecretStoreError& cause);

Q_SIGNALS:
    /// The first time-out or refusal of the session; never sent again.
    void becameUnavailable(const zelvor::common::SecretStoreError& cause);
    /// A read given up on was answered after all: the item's text, or nothing for no such item.
    void
    lateRead(const QString& account, const QString& service, const std::optional<QString>& value);
    /// The last outstanding job was answered, and its callback started no other.
    void becameIdle();

private:
    using Answer = Expected<std::optional<QString>, SecretStoreError>;
    using JobId = std::uint64_t;
    struct Job
    {
        QString account;
        QString service;
        bool isRead = false;
        std::function<void(Answer)> done;
        TimerQueue::TimerId timer = TimerQueue::TimerId::none;
    };

    /// Sends the job to the keyring with `send`, or answers it kUnavailable when the session has
    /// given the keyring up.
    void start(Job job, const std::function<void(std::function<void(Answer)>)>& send);
    void answered(JobId id, Answer answer);
    void timedOut(JobId id);
    /// Gives the keyring up for the session: answers `failed` with `answer`, every other job
    /// still with the keyring kUnavailable, and tells once.
    void giveUp(const Job& failed, const SecretStoreError& cause, Answer answer);
    /// Tells when the answer just delivered was the last outstanding one.
    void tellIfIdle();

    AsyncSecretStore& m_keyring;
    TimerQueue m_timers;
    const std::chrono::milliseconds m_timeout;
    std::optional<SecretStoreError> m_failure;
    JobId m_lastId = 0;
    std::map<JobId, Job> m_waiting; // with the keyring, not yet answered
    int m_undelivered = 0;          // answered without the keyring, on their way from the loop
    // Reads given up on while the keyring still has them: account and service, by job.
    std::map<JobId, std::pair<QString, QString>> m_givenUp;
};

} // namespace zelvor::common
