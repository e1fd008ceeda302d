/*
 * Creates the application's concrete services and bundles them for the controller. connect()
 * reaches the sound server first and only then builds the object, whose constructor starts the
 * network thread; controllerDependencies() fills in the bundle. Much of that bundle is plain
 * pointers to members, so this object must outlive whoever uses them.
 */
#include "desktop/system_services.h"

#include "api/local_api_server.h"
#include "audio/mpris_now_playing_source.h"
#include "audio/pulse_audio_backend.h"
#include "broadcast/logind_activity.h"
#include "desktop/crash_reporter.h"
#include "streaming/network_path_source.h"
#include "streaming/send_pacer.h"

namespace zelvor::desktop {

using namespace Qt::StringLiterals;

// m_keyring is built from m_keychain and m_clock, and m_secrets from m_keyring, so their order of
// declaration in the header matters.
SystemServices::SystemServices()
    : m_keyring(m_keychain, m_clock), m_secrets(m_keyring),
      m_networkPath(std::make_unique<streaming::SystemNetworkPathSource>())
{
    m_networkThread.setObjectName(u"network"_s);
    m_networkThread.start();
}

SystemServices::~SystemServices()
{
    // quit() only asks the event loop to end; without wait() the QThread could be destroyed while
    // running, which aborts the process.
    m_networkThread.quit();
    m_networkThread.wait();
}

common::Expected<std::unique_ptr<SystemServices>, QString> SystemServices::connect()
{
    auto backend = audio::PulseAudioBackend::connect(u"Zelvor Broadcaster"_s);
    if (!backend) {
        return common::Unexpected(backend.error().text);
    }
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<SystemServices> services(new SystemServices);
    services->m_audioBackend = std::move(*backend);
    return services;
}

broadcast::BroadcasterDependencies SystemServices::controllerDependencies()
{
    broadcast::BroadcasterDependencies deps;
    deps.audioBackend = m_audioBackend;
    deps.clock = &m_clock;
    deps.settings = &m_settings;
    // Stream keys keep their own rule for a keyring that fails (the destinations' store).
    deps.keyring = &m_keyring;
    deps.networkPathSource = m_networkPath.get();
    deps.makeNowPlayingSource = [] {
        return std::make_unique<audio::MprisNowPlayingSource>();
    };
    deps.makeControlServer = api::LocalAPIServer::factory();
    deps.networkThread = &m_networkThread;
    // The destinations' clients write in shared turns on the network thread.
    deps.icecastOptions.pacer = streaming::SendPacer::create(m_clock, &m_networkThread);
    deps.diagnosticsDirectory = CrashReporter::shared().logDirectory();
    deps.streamAPIOptions = account::StreamAPIClientOptions::forHostedService(m_settings);
    deps.beginActivity = [](const QString& reason) {
        return broadcast::beginLogindActivity(reason);
    };
    return deps;
}

} // namespace zelvor::desktop
