#pragma once

#include "broadcast/broadcaster_dependencies.h"

#include <QString>

#include <memory>

namespace zelvor::broadcast {

/// Keeps the system from sleeping or idling while live, through the login manager's inhibitor
/// lock ("sleep:idle", mode "block") on the system bus: the lock lasts as long as the returned
/// object holds the descriptor the manager hands out. The request is made without waiting; a
/// system without a login manager or bus only loses the lock, which is logged.
///
/// Thread: main.
std::unique_ptr<BroadcastActivity> beginLogindActivity(const QString& reason);

} // namespace zelvor::broadcast
