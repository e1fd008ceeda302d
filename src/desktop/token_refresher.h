#pragma once

#include "broadcast/broadcaster_state.h"
#include "common/timer_queue.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

namespace zelvor::account {
class AuthManager;
} // namespace zelvor::account

namespace zelvor::common {
class Clock;
} // namespace zelvor::common

namespace zelvor::desktop {

/// Keeps the controller's copy of the hosted service's access token current: copies the stored
/// token into it when asked (the main window's appearance, every change of the sign-in), and
/// every 60 seconds, while signed in, renews a token that expires within a minute. It runs for
/// the whole life of the application, so that a long broadcast with every window closed still
/// polls listeners and ends its hosted stream with a valid token.
///
/// Thread: main.
class TokenRefresher final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kInterval{60};

    /// Every reference outlives the refresher.
    TokenRefresher(account::AuthManager& auth,
                   broadcast::BroadcasterState& state,
                   common::Clock& clock,
                   QObject* parent = nullptr);

    /// Starts the 60-second loop; the first check comes one interval from now.
    void start();
    /// The stored access token into the controller (none when missing or unreadable).
    void copyStoredToken();

private:
    void check();
    void scheduleNext();

    account::AuthManager& m_auth;
    QPointer<broadcast::BroadcasterState> m_state;
    common::TimerQueue m_timers;
};

} // namespace zelvor::desktop
