#pragma once

#include "common/async_secret_store.h"
#include "common/secret_store.h"

#include <chrono>

namespace zelvor::test {

/// The keyring's jobs as a store that answers within the call, for tests that seed or read the
/// real keyring around the code under test: each call starts the job and runs the event loop
/// until it is answered. The deadline only keeps a broken keyring from hanging the test; a job
/// not answered by then fails with kTimedOut.
///
/// Thread: main. The keyring outlives the store.
class BlockingSecretStore final : public common::SecretStore
{
public:
    explicit BlockingSecretStore(common::AsyncSecretStore& keyring,
                                 std::chrono::milliseconds deadline = std::chrono::seconds(30));

    common::Expected<std::optional<QString>, common::SecretStoreError>
    get(const QString& account, const QString& service) override;
    common::Expected<void, common::SecretStoreError>
    set(const QString& value, const QString& account, const QString& service) override;
    common::Expected<void, common::SecretStoreError> remove(const QString& account,
                                                            const QString& service) override;

private:
    common::AsyncSecretStore& m_keyring;
    std::chrono::milliseconds m_deadline;
};

} // namespace zelvor::test
