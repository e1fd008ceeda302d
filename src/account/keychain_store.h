#pragma once

#include "common/async_secret_store.h"
#include "common/main_thread_hop.h"

#include <QString>

namespace zelvor::account {

/// The desktop's keyring (the Secret Service, through QtKeychain) as asynchronous jobs, one UTF-8
/// text per item, named by service and account. Nothing is ever written anywhere else: when the
/// keyring is missing or refuses, the job fails.
///
/// Every job runs on one keyring thread of the process, which talks to the keyring over D-Bus,
/// and its answer comes back to the main thread's event loop; the caller never waits. Nothing
/// here bounds a job: a keyring that waits for the user to unlock it answers when the user does,
/// or never (the application's KeyringSession bounds the wait).
///
/// Error codes: the QtKeychain error (1 to 7); "not found" is answered as an absent value, or as
/// success when deleting.
///
/// Thread: main (answers arrive there; a store destroyed first drops them). QtKeychain runs its
/// jobs one at a time, in order, through an executor that stays on the first thread that used
/// it, so nothing else in the process may use QtKeychain directly; any number of KeychainStores
/// may come and go.
class KeychainStore final : public common::AsyncSecretStore
{
public:
    KeychainStore();
    ~KeychainStore() override = default;

    KeychainStore(const KeychainStore&) = delete;
    KeychainStore& operator=(const KeychainStore&) = delete;
    KeychainStore(KeychainStore&&) = delete;
    KeychainStore& operator=(KeychainStore&&) = delete;

    /// The stored text; nothing when there is no such item or its bytes are not valid UTF-8.
    void read(const QString& account, const QString& service, ReadDone done) override;
    /// Stores the value's UTF-8 bytes, replacing an earlier value in one step (the old value is
    /// never lost to a failed write).
    void write(const QString& value,
               const QString& account,
               const QString& service,
               WriteDone done) override;
    /// Removes the item; an item that does not exist counts as removed.
    void remove(const QString& account, const QString& service, WriteDone done) override;

private:
    struct Outcome;
    enum class Operation
    {
        read,
        write,
        remove,
    };

    /// Runs the job on the keyring thread; `answered` gets its outcome on the main thread.
    void run(Operation operation,
             const QString& account,
             const QString& service,
             const QByteArray& data,
             const std::function<void(const Outcome&)>& answered);

    common::MainThreadHop m_hop;
};

} // namespace zelvor::account
