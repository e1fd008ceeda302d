/*
 * Turns a callback-based secret store into calls that return their answer. Each operation starts
 * its job on the keyring, and one shared helper then runs the event loop until the callback fills
 * a slot or the deadline passes. Other events are handled during that wait, so unrelated slots can
 * run before a call returns.
 */
#include "support/blocking_secret_store.h"

#include "support/event_loop.h"

#include <memory>
#include <optional>

namespace zelvor::test {

namespace {

/// Runs the event loop until `start`'s job is answered; its answer, or kTimedOut.
template <typename Answer, typename Start>
Answer await(Start start, std::chrono::milliseconds deadline)
{
    // Shared with the callback, which a keyring may still call after a deadline has passed.
    auto answer = std::make_shared<std::optional<Answer>>();
    start([answer](Answer given) { *answer = std::move(given); });
    if (!processEventsUntil([&answer] { return answer->has_value(); }, deadline)) {
        // Nothing here cancels the job, so a write or removal that timed out may still take effect
        // later.
        return common::Unexpected(common::SecretStoreError{common::SecretStoreError::kTimedOut});
    }
    // The first dereference reaches the optional, the second its answer, which may itself be an
    // error and is passed on unchanged.
    return std::move(**answer);
}

} // namespace

BlockingSecretStore::BlockingSecretStore(common::AsyncSecretStore& keyring,
                                         std::chrono::milliseconds deadline)
    : m_keyring(keyring), m_deadline(deadline)
{}

common::Expected<std::optional<QString>, common::SecretStoreError>
BlockingSecretStore::get(const QString& account, const QString& service)
{
    using Answer = common::Expected<std::optional<QString>, common::SecretStoreError>;
    // Answer appears only in await's return type and body, so it cannot be deduced and must be
    // named.
    return await<Answer>(
        [&](common::AsyncSecretStore::ReadDone done) {
            m_keyring.read(account, service, std::move(done));
        },
        m_deadline);
}

common::Expected<void, common::SecretStoreError>
BlockingSecretStore::set(const QString& value, const QString& account, const QString& service)
{
    using Answer = common::Expected<void, common::SecretStoreError>;
    return await<Answer>(
        [&](common::AsyncSecretStore::WriteDone done) {
            // All three are QStrings, so swapped arguments would still compile.
            m_keyring.write(value, account, service, std::move(done));
        },
        m_deadline);
}

common::Expected<void, common::SecretStoreError> BlockingSecretStore::remove(const QString& account,
                                                                             const QString& service)
{
    using Answer = common::Expected<void, common::SecretStoreError>;
    return await<Answer>(
        [&](common::AsyncSecretStore::WriteDone done) {
            m_keyring.remove(account, service, std::move(done));
        },
        m_deadline);
}

} // namespace zelvor::test
