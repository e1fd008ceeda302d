#pragma once

// What both broadcast benchmarks stand on: the peers and the programme's file, the main thread's
// event loop run until something holds, and a controller (BroadcasterState) with the
// application's real dependencies, streaming the three codecs to a server.

#include "broadcast/broadcaster_state.h"
#include "common/clock.h"
#include "common/in_memory_secret_store.h"
#include "common/keyring_session.h"
#include "common/settings_store.h"
#include "common/testing/fake_keyring.h"
#include "harness/peers.h"
#include "streaming/network_path_source.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelvor::audio {
class AudioBackend;
}

namespace zelvor::bench::broadcast {

using SteadyClock = std::chrono::steady_clock;
using zelvor::broadcast::BroadcasterState;

/// The programme's length; a broadcast runs while it plays.
constexpr int kProgrammeSeconds = 60;

/// What both benchmarks need: the peers and the programme file.
struct Inputs
{
    Peers peer;
    QString wav;
};

/// The inputs, or none when either is missing (the benchmark is skipped).
std::optional<Inputs> prepare(benchmark::State& state);

/// Runs the main thread's event loop, as the application does, until done() holds (checked every
/// `every`) or the deadline passes; answers done().
bool runEventsUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds deadline,
                    std::chrono::milliseconds every = std::chrono::milliseconds{20});

/// A controller with the application's real dependencies, on this (the main) thread.
class Broadcaster
{
public:
    explicit Broadcaster(std::shared_ptr<zelvor::audio::AudioBackend> backend);
    ~Broadcaster();

    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    BroadcasterState& state() { return *m_state; }

    /// Every processing stage and meter on.
    void processEverything();

    /// One destination per codec on the server, each at a mount of its own; answers the mounts.
    QStringList streamTo(const QString& host, std::uint16_t port, const QString& password);

    bool allConnected() const;

    /// The first moment at or after `since` at which every destination was connected.
    std::optional<SteadyClock::time_point> allConnectedSince(SteadyClock::time_point since) const;

    /// Stops the broadcast and waits (bounded) until every connection has closed.
    void stop();

private:
    QTemporaryDir m_folder;
    zelvor::common::SystemClock m_clock;
    zelvor::common::SettingsStore m_settings;
    zelvor::common::InMemorySecretStore m_secrets;
    zelvor::common::testing::FakeKeyring m_keyringJobs{m_secrets};
    zelvor::common::KeyringSession m_keyring{m_keyringJobs, m_clock};
    zelvor::streaming::SystemNetworkPathSource m_networkPath;
    QThread m_networkThread;
    std::unique_ptr<BroadcasterState> m_state;
    bool m_wasAllConnected = false;
    std::vector<SteadyClock::time_point> m_allConnected;
};

/// A controller on the sound server with all system audio selected; none (the benchmark skipped)
/// when the sound server does not answer.
std::unique_ptr<Broadcaster>
makeBroadcaster(benchmark::State& state, const Peers& peer, const QString& name);

} // namespace zelvor::bench::broadcast
