/*
 * Reads, writes and deletes keyring entries without blocking the caller. The three public
 * operations go through run(), which queues a job on one shared keyring thread, collects its
 * result in an Outcome and posts that back through m_hop. There the operation's own lambda turns
 * the outcome into the caller's value or error. The lambdas sent to the keyring thread hold copies
 * and never this store, so they do not depend on its lifetime.
 */
#include "account/keychain_store.h"

#include "common/logging.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringDecoder>
#include <QThread>
#include <qt6keychain/keychain.h>

namespace zelvor::account {

ZELVOR_LOGGING_CATEGORY(lcKeychainStore, "KeychainStore")

using common::SecretStoreError;
using common::Unexpected;

struct KeychainStore::Outcome
{
    int error = QKeychain::NoError; // a QKeychain::Error
    QString errorString;            // QtKeychain's own words; it never quotes the secret
    // Filled by read jobs only; empty for writes and deletions.
    QByteArray data;
};

namespace {

/// Valid UTF-8 as text; nothing for bytes that are not UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The result must be a QString, not auto: decode() returns a lazy object and the bytes are
    // decoded when it is converted, so hasError() would otherwise be asked too early.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

/// The one thread of the process that runs keyring jobs, started on first use and stopped when
/// the application object goes.
QThread* keyringThread()
{
    // Initialising a function-local static happens once even when several threads call at the same
    // time, so a second keyring thread cannot arise.
    static QThread* const thread = [] {
        auto* made = new QThread;
        made->setObjectName(QStringLiteral("keyring"));
        made->start();
        // Runs while the application object is being destroyed. quit() ends the event loop and
        // wait() blocks until the thread has finished. The lambda captures nothing because a post
        // routine is a plain function pointer.
        qAddPostRoutine([] {
            keyringThread()->quit();
            keyringThread()->wait();
        });
        return made;
    }();
    return thread;
}

} // namespace

KeychainStore::KeychainStore()
{
    keyringThread();
}

void KeychainStore::run(Operation operation,
                        const QString& account,
                        const QString& service,
                        const QByteArray& data,
                        const std::function<void(const Outcome&)>& answered)
{
    // A context object of the keyring thread for this one job: what the job and its finished
    // connection hang on, deleted with the job or, if the thread ends first, with the thread.
    auto* context = new QObject;
    // The job is created later as a child of this object, and Qt requires parent and child to live
    // in the same thread, so the move comes before anything is queued.
    context->moveToThread(keyringThread());
    QObject::connect(keyringThread(), &QThread::finished, context, &QObject::deleteLater);

    const common::MainThreadHop::Handle hop = m_hop.handle();
    // Called on the keyring thread when a job finishes; it only forwards the outcome, so the
    // caller's callback does not run inside the job's handler.
    const auto deliver = [hop, answered](Outcome outcome) {
        hop.post([answered, outcome = std::move(outcome)] { answered(outcome); });
    };
    // Queued, so the job is created, started and finished on the keyring thread while run()
    // returns at once.
    const bool queued = QMetaObject::invokeMethod(
        context,
        [context, operation, account, service, data, deliver] {
            QKeychain::Job* job = nullptr;
            switch (operation) {
            case Operation::read:
                job = new QKeychain::ReadPasswordJob(service, context);
                break;
            case Operation::write: {
                auto* write = new QKeychain::WritePasswordJob(service, context);
                write->setBinaryData(data);
                job = write;
                break;
            }
            case Operation::remove:
                job = new QKeychain::DeletePasswordJob(service, context);
                break;
            }
            // The job belongs to the context and is deleted with it, so it must not delete itself
            // as well.
            job->setAutoDelete(false);
            // Never a plain-text file in place of the keyring.
            job->setInsecureFallback(false);
            job->setKey(account);
            // Connected before start(), so that the result cannot be missed.
            QObject::connect(job, &QKeychain::Job::finished, context, [context, job, deliver] {
                Outcome outcome;
                outcome.error = job->error();
                outcome.errorString = job->errorString();
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job)) {
                    outcome.data = read->binaryData();
                }
                deliver(std::move(outcome));
                // Deferred, because this handler still runs inside a signal of the job, which is a
                // child of the context.
                context->deleteLater();
            });
            job->start();
        },
        Qt::QueuedConnection);
    // No job will ever report back here, so the context is deleted directly and the caller gets
    // its answer as an ordinary failure, by the same route as a job's outcome.
    if (!queued) {
        delete context;
        deliver(Outcome{
            QKeychain::OtherError, QStringLiteral("the keyring thread is not running"), {}});
    }
}

void KeychainStore::read(const QString& account, const QString& service, ReadDone done)
{
    run(Operation::read,
        account,
        service,
        {},
        [account, done = std::move(done)](const Outcome& outcome) {
            // A missing entry is a successful read without a value, which lets callers tell
            // "nothing stored" from a keyring that failed.
            if (outcome.error == QKeychain::EntryNotFound) {
                done(std::optional<QString>{});
                return;
            }
            if (outcome.error != QKeychain::NoError) {
                qCWarning(lcKeychainStore,
                          "Reading \"%s\" failed: %s",
                          qUtf8Printable(account),
                          qUtf8Printable(outcome.errorString));
                done(Unexpected(SecretStoreError{outcome.error}));
                return;
            }
            // Bytes that are not UTF-8 yield no value and no error, so the caller sees the same
            // result as for a missing entry.
            done(utf8Text(outcome.data));
        });
}

void KeychainStore::write(const QString& value,
                          const QString& account,
                          const QString& service,
                          WriteDone done)
{
    run(Operation::write,
        account,
        service,
        value.toUtf8(),
        [account, done = std::move(done)](const Outcome& outcome) {
            if (outcome.error != QKeychain::NoError) {
                qCWarning(lcKeychainStore,
                          "Storing \"%s\" failed: %s",
                          qUtf8Printable(account),
                          qUtf8Printable(outcome.errorString));
                done(Unexpected(SecretStoreError{outcome.error}));
                return;
            }
            done({});
        });
}

void KeychainStore::remove(const QString& account, const QString& service, WriteDone done)
{
    run(Operation::remove,
        account,
        service,
        {},
        [account, done = std::move(done)](const Outcome& outcome) {
            // Deleting an entry that does not exist counts as success, since the wanted end state
            // is already reached; repeating a removal is therefore harmless.
            if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound) {
                qCWarning(lcKeychainStore,
                          "Deleting \"%s\" failed: %s",
                          qUtf8Printable(account),
                          qUtf8Printable(outcome.errorString));
                done(Unexpected(SecretStoreError{outcome.error}));
                return;
            }
            done({});
        });
}

} // namespace zelvor::account
