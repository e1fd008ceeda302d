#pragma once

#include "account/keychain_store.h"
#include "account/session_secret_store.h"
#include "broadcast/broadcaster_dependencies.h"
#include "common/clock.h"
#include "common/expected.h"
#include "common/keyring_session.h"
#include "common/settings_store.h"

#include <QString>
#include <QThread>

#include <memory>

namespace zelvor::streaming {
class SystemNetworkPathSource;
} // namespace zelvor::streaming

namespace zelvor::desktop {

/// The real world of the application on this desktop: the sound server, the system clock, the
/// user's settings, the keyring (one session of it, never waited for), the network's state, the
/// media players,
/// the login manager's idle inhibitor, the connections' thread and the control API on its port.
/// The application makes it once and hands the controller its dependencies from it.
///
/// Thread: main.
class SystemServices final
{
public:
    /// Connects to the sound server; its failure's text when there is none to connect to.
    static common::Expected<std::unique_ptr<SystemServices>, QString> connect();
    ~SystemServices();

    SystemServices(const SystemServices&) = delete;
    SystemServices& operator=(const SystemServices&) = delete;

    /// The controller's dependencies, the control API included.
    broadcast::BroadcasterDependencies controllerDependencies();

    common::Clock& clock() { return m_clock; }
    common::SettingsStore& settings() { return m_settings; }
    /// The keyring as the sign-in uses it: answered at once from memory, each item read once a
    /// session in the background; what it cannot take stays in memory (the controller reports
    /// the keyring's failure, once).
    account::SessionSecretStore& secrets() { return m_secrets; }
    /// The keyring's session, which every keyring job of the application goes through.
    common::KeyringSession& keyring() { return m_keyring; }

private:
    SystemServices();

    common::SystemClock m_clock;
    common::SettingsStore m_settings;
    account::KeychainStore m_keychain;
    common::KeyringSession m_keyring;
    account::SessionSecretStore m_secrets;
    std::unique_ptr<streaming::SystemNetworkPathSource> m_networkPath;
    std::shared_ptr<audio::AudioBackend> m_audioBackend;
    QThread m_networkThread;
};

} // namespace zelvor::desktop
