#pragma once

#include "common/expected.h"
#include "common/secret_store.h"

#include <QString>

#include <functional>
#include <optional>

namespace zelvor::common {

/// The keyring's items as jobs that answer later: each call starts a job and returns at once, and
/// the job's answer reaches `done` from the calling thread's event loop, never within the call.
/// Jobs run in the order they were started. A keyring that waits for the user (a locked keyring's
/// unlock prompt) answers when the user does, or never: nothing here bounds the wait; the
/// application reads and writes its keyring through a KeyringSession, which does.
///
/// Answers: the item's text, or nothing when there is no such item; a removal of an item that
/// does not exist succeeds; any other outcome is the store's SecretStoreError.
///
/// Thread: the thread whose event loop delivers the answers (main). A store destroyed before it
/// answers drops the answer: `done` never runs.
class AsyncSecretStore
{
public:
    using ReadDone = std::function<void(Expected<std::optional<QString>, SecretStoreError>)>;
    using WriteDone = std::function<void(Expected<void, SecretStoreError>)>;

    virtual ~AsyncSecretStore() = default;

    virtual void read(const QString& account, const QString& service, ReadDone done) = 0;
    /// Replaces the item's value in one step (an empty value is stored as empty).
    virtual void
    write(const QString& value, const QString& account, const QString& service, WriteDone done) = 0;
    virtual void remove(const QString& account, const QString& service, WriteDone done) = 0;

protected:
    AsyncSecretStore() = default;
    AsyncSecretStore(const AsyncSecretStore&) = default;
    AsyncSecretStore& operator=(const AsyncSecretStore&) = default;
    AsyncSecretStore(AsyncSecretStore&&) = default;
    AsyncSecretStore& operator=(AsyncSecretStore&&) = default;
};

} // namespace zelvor::common
