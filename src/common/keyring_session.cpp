/*
 * Puts a time-out and a one-way failure switch between callers and an AsyncSecretStore. read(),
 * write() and remove() wrap their callback in a Job and pass it to start(), which files it in
 * m_waiting under a fresh id, with a timer, and sends it. Whichever of answered() and timedOut()
 * comes first takes the job out of the map, so the other finds nothing there and the callback runs
 * once. A failure leads to giveUp(), which sets m_failure and empties the map; from then on
 * start() answers by itself through the event loop.
 */
#include "common/keyring_session.h"

#include "common/logging.h"

#include <QMetaObject>
#include <QPointer>

#include <vector>

namespace zelvor::common {

ZELVOR_LOGGING_CATEGORY(lcKeyringSession, "KeyringSession")

using namespace Qt::StringLiterals;

namespace {

using Answer = Expected<std::optional<QString>, SecretStoreError>;

/// A write's callback as one that takes the answer every job gets (a write's holds no text).
std::function<void(Answer)> asAnswer(AsyncSecretStore::WriteDone done)
{
    return [done = std::move(done)](const Answer& answer) {
        done(answer ? Expected<void, SecretStoreError>{} : Unexpected(answer.error()));
    };
}

/// The other way round: the keyring's answer to a write, as the answer every job gets.
AsyncSecretStore::WriteDone fromWrite(std::function<void(Answer)> answer)
{
    return [answer = std::move(answer)](const Expected<void, SecretStoreError>& written) {
        // Success becomes nullopt, the same value a read gives for no such item; asAnswer() at the
        // other end looks only at whether there is an error.
        answer(written ? Answer{std::nullopt} : Unexpected(written.error()));
    };
}

} // namespace

KeyringSession::KeyringSession(AsyncSecretStore& keyring,
                               Clock& clock,
                               std::chrono::milliseconds timeout,
                               QObject* parent)
    : QObject(parent), m_keyring(keyring), m_timers(clock, this), m_timeout(timeout)
{}

// Jobs still waiting are destroyed without their callbacks being called; a keyring answer that
// comes later finds the QPointer taken in start() null.
KeyringSession::~KeyringSession() = default;

QString KeyringSession::warningText(const SecretStoreError& cause)
{
    if (cause.code == SecretStoreError::kTimedOut) {
        return u"The keyring did not answer: stream keys and your sign-in arrive only if it "
               u"answers later, and changes to them are kept until the application quits."_s;
    }
    return u"The keyring refused access: stream keys and your sign-in cannot be read from it or "
           u"saved in it, and changes to them are kept until the application quits."_s;
}

void KeyringSession::read(const QString& account, const QString& service, ReadDone done)
{
    // The `true` marks a read: only reads are kept in m_givenUp, so only they can lead to
    // lateRead().
    start(Job{account, service, true, std::move(done), {}},
          [this, account, service](std::function<void(Answer)> answer) {
              m_keyring.read(account, service, std::move(answer));
          });
}

void KeyringSession::write(const QString& value,
                           const QString& account,
                           const QString& service,
                           WriteDone done)
{
    start(Job{account, service, false, asAnswer(std::move(done)), {}},
          [this, value, account, service](std::function<void(Answer)> answer) {
              m_keyring.write(value, account, service, fromWrite(std::move(answer)));
          });
}

void KeyringSession::remove(const QString& account, const QString& service, WriteDone done)
{
    start(Job{account, service, false, asAnswer(std::move(done)), {}},
          [this, account, service](std::function<void(Answer)> answer) {
              m_keyring.remove(account, service, fromWrite(std::move(answer)));
          });
}

void KeyringSession::start(Job job, const std::function<void(std::function<void(Answer)>)>& send)
{
    if (m_failure) {
        // Given up for the session: answered at once, later, without asking the keyring.
        ++m_undelivered;
        // Queued even on the main thread, so that done never runs inside the caller's own call.
        // With `this` as context, Qt drops the call if the session is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(job.done)] {
                --m_undelivered;
                done(Unexpected(SecretStoreError{SecretStoreError::kUnavailable}));
                tellIfIdle();
            },
            Qt::QueuedConnection);
        return;
    }
    const JobId id = ++m_lastId;
    job.timer = m_timers.start(m_timeout, [this, id] { timedOut(id); });
    // Filed before it is sent, so that the answer finds its job however soon it comes. The timer
    // may capture a bare `this` because m_timers is a member; the keyring outlives the session, so
    // its callback needs the QPointer.
    m_waiting.emplace(id, std::move(job));
    send([self = QPointer<KeyringSession>(this), id](Answer answer) {
        if (self) {
            self->answered(id, std::move(answer));
        }
    });
}

void KeyringSession::answered(JobId id, Answer answer)
{
    const auto found = m_waiting.find(id);
    if (found == m_waiting.end()) {
        // An answer after the job was given up on: only what a read found still matters.
        const auto givenUp = m_givenUp.find(id);
        if (givenUp == m_givenUp.end()) {
            return;
        }
        // Copies, not references: the entry they come from is erased on the next line, before the
        // signal uses them.
        const auto [account, service] = givenUp->second;
        m_givenUp.erase(givenUp);
        if (answer) {
            qCInfo(lcKeyringSession,
                   "The keyring answered a read late: \"%s\"",
                   qUtf8Printable(account));
            Q_EMIT lateRead(account, service, *answer);
        }
        return;
    }
    // Moved out and erased before the callback runs, as that callback may start further jobs and
    // so change the map.
    Job job = std::move(found->second);
    m_waiting.erase(found);
    m_timers.stop(job.timer);
    if (!answer) {
        // Copied first, because the same call to giveUp() moves the answer, and its error with it.
        const SecretStoreError cause = answer.error();
        giveUp(job, cause, std::move(answer));
        return;
    }
    job.done(std::move(answer));
    tellIfIdle();
}

void KeyringSession::timedOut(JobId id)
{
    const auto found = m_waiting.find(id);
    if (found == m_waiting.end()) {
        return;
    }
    Job job = std::move(found->second);
    m_waiting.erase(found);
    if (job.isRead) {
        m_givenUp.emplace(id, std::pair{job.account, job.service});
    }
    qCWarning(lcKeyringSession,
              "The keyring did not answer within %lld ms",
              static_cast<long long>(m_timeout.count()));
    const SecretStoreError cause{SecretStoreError::kTimedOut};
    giveUp(job, cause, Unexpected(cause));
}

// Example with the default 5,000 ms: a read starts at 0 and a write at 1,000. At 5,000 the read
// times out and gets kTimedOut, and the write gets kUnavailable in the same call instead of
// waiting until 6,000.
void KeyringSession::giveUp(const Job& failed, const SecretStoreError& cause, Answer answer)
{
    const bool first = !m_failure.has_value();
    if (first) {
        m_failure = cause;
        qCWarning(lcKeyringSession,
                  "The keyring failed (%s); it is not asked again in this session",
                  qUtf8Printable(cause.description()));
    }
    // Every other job still with the keyring is answered now; its reads may still answer late.
    std::vector<Job> others;
    for (auto& [id, job] : m_waiting) {
        m_timers.stop(job.timer);
        if (job.isRead) {
            m_givenUp.emplace(id, std::pair{job.account, job.service});
        }
        others.push_back(std::move(job));
    }
    // The jobs left in the map are moved-from shells, so they go before any outside code runs. A
    // slot or callback below that starts a job meets m_failure and never reaches the map.
    m_waiting.clear();

    if (first) {
        Q_EMIT becameUnavailable(cause);
    }
    failed.done(std::move(answer));
    for (Job& job : others) {
        job.done(Unexpected(SecretStoreError{SecretStoreError::kUnavailable}));
    }
    tellIfIdle();
}

void KeyringSession::tellIfIdle()
{
    // Checked after the callbacks: a job one of them started keeps the session busy.
    if (!hasOutstandingJobs()) {
        Q_EMIT becameIdle();
    }
}

} // namespace zelvor::common
