/*
 * Formats a failure's numeric status into one message: kTimedOut reads as error -1.
 */
#include "common/secret_store.h"

namespace zelvor::common {

QString SecretStoreError::description() const
{
    return QStringLiteral("The operation couldn't be completed. (KeychainStore error %1.)")
        .arg(code);
}

} // namespace zelvor::common
