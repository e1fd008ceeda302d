#include "account/keychain_store.h"

#include "common/logging.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringDecoder>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <future>

namespace zelvor::account {

ZELVOR_LOGGING_CATEGORY(lcKeychainStore, "KeychainStore")

using common::Expected;
using common::SecretStoreError;
using common::Unexpected;

struct KeychainStore::Outcome
{
    int error = QKeychain::NoError; // a QKeychain::Error, or kTimedOut
    QString errorString;            // QtKeychain's own words; it never quotes the secret
    QByteArray data;
};

namespace {

/// Valid UTF-8 as text; nothing for bytes that are not UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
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
    static QThread* const thread = [] {
        auto* made = new QThread;
        made->setObjectName(QStringLiteral("keyring"));
        made->start();
        qAddPostRoutine([] {
            keyringThread()->quit();
            keyringThread()->wait();
        });
        return made;
    }();
    return thread;
}

} // namespace

KeychainStore::KeychainStore(std::chrono::milliseconds timeout) : m_timeout(timeout)
{
    keyringThread();
}

KeychainStore::Outcome KeychainStore::run(Operation operation,
                                          const QString& account,
                                          const QString& service,
                                          const QByteArray& data)
{
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> answer = promise->get_future();

    // A context object of the keyring thread for this one job: what the job and its finished
    // connection hang on, deleted with the job or, if the thread ends first, with the thread.
    auto* context = new QObject;
    context->moveToThread(keyringThread());
    QObject::connect(keyringThread(), &QThread::finished, context, &QObject::deleteLater);

    const bool queued = QMetaObject::invokeMethod(
        context,
        [context, operation, account, service, data, promise] {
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
            job->setAutoDelete(false);
            // Never a plain-text file in place of the keyring.
            job->setInsecureFallback(false);
            job->setKey(account);
            QObject::connect(job, &QKeychain::Job::finished, context, [context, job, promise] {
                Outcome outcome;
                outcome.error = job->error();
                outcome.errorString = job->errorString();
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job)) {
                    outcome.data = read->binaryData();
                }
                promise->set_value(std::move(outcome));
                context->deleteLater();
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!queued) {
        delete context;
        return Outcome{
            QKeychain::OtherError, QStringLiteral("the keyring thread is not running"), {}};
    }

    if (answer.wait_for(m_timeout) != std::future_status::ready) {
        qCWarning(lcKeychainStore,
                  "The keyring did not answer within %lld ms",
                  static_cast<long long>(m_timeout.count()));
        return Outcome{kTimedOut, QStringLiteral("timed out"), {}};
    }
    return answer.get();
}

Expected<std::optional<QString>, SecretStoreError> KeychainStore::get(const QString& account,
                                                                      const QString& service)
{
    const Outcome outcome = run(Operation::read, account, service);
    if (outcome.error == QKeychain::EntryNotFound) {
        return std::optional<QString>{};
    }
    if (outcome.error != QKeychain::NoError) {
        qCWarning(lcKeychainStore,
                  "Reading \"%s\" failed: %s",
                  qUtf8Printable(account),
                  qUtf8Printable(outcome.errorString));
        return Unexpected(SecretStoreError{outcome.error});
    }
    return utf8Text(outcome.data);
}

Expected<void, SecretStoreError>
KeychainStore::set(const QString& value, const QString& account, const QString& service)
{
    const Outcome outcome = run(Operation::write, account, service, value.toUtf8());
    if (outcome.error != QKeychain::NoError) {
        qCWarning(lcKeychainStore,
                  "Storing \"%s\" failed: %s",
                  qUtf8Printable(account),
                  qUtf8Printable(outcome.errorString));
        return Unexpected(SecretStoreError{outcome.error});
    }
    return {};
}

Expected<void, SecretStoreError> KeychainStore::remove(const QString& account,
                                                       const QString& service)
{
    const Outcome outcome = run(Operation::remove, account, service);
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound) {
        qCWarning(lcKeychainStore,
                  "Deleting \"%s\" failed: %s",
                  qUtf8Printable(account),
                  qUtf8Printable(outcome.errorString));
        return Unexpected(SecretStoreError{outcome.error});
    }
    return {};
}

} // namespace zelvor::account
