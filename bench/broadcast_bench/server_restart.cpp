// serverRestart: one broadcast of the three codecs to an icecast2 of the benchmark's own, with
// the programme playing; the server is stopped (SIGTERM) and started again while the broadcast
// runs, and the connections come back by themselves (after their back-off).
// - "server_start_ms": from the new server's launch to its answering HTTP (its own share).
// - "restart_to_connected_ms": from that launch until the controller reports every destination
//   connected again.
// - "restart_to_audio_<codec>_ms", "restart_to_audio_all_ms": from that launch to audio at the
//   listener of each mount, and of the last.
// - "outage_ms": from the SIGTERM to audio at every mount again.
//
// The programme, the controller and the listeners are those of wholeBroadcast
// (whole_broadcast.cpp). The wall-clock figures are what they are on this machine at this moment:
// reported, not judged. Needs the PulseAudio and icecast2 peers and a Release build:
//     cmake --preset release && cmake --build --preset release -j4
//     scripts/test.sh --with-peers build/release/bench/zelvor_broadcast_bench

#include "broadcast_bench/broadcast_setup.h"
#include "broadcast_bench/mount_listener.h"
#include "broadcast_bench/process_usage.h"
#include "harness/programme_players.h"
#include "support/private_icecast.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace zelvor::bench::broadcast {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

/// An icecast2 of the benchmark's own on a thread of its own (it owns a process and waits for
/// it), so that the main thread's event loop, which the controller needs, keeps running while
/// the server stops and starts.
class RestartableServer
{
public:
    explicit RestartableServer(const QString& binary)
    {
        m_thread.reset(QThread::create([this, binary] {
            zelvor::test::PrivateIcecast server(binary);
            m_up = server.start();
            if (m_up) {
                m_port = server.port();
                m_password = server.sourcePassword();
            }
            m_ready = true;
            if (!m_up) {
                return;
            }
            waitFor(m_restartWanted);
            m_terminated = SteadyClock::now();
            const bool stopped = server.terminate();
            m_launched = SteadyClock::now();
            m_up = stopped && server.start();
            m_answering = SteadyClock::now();
            m_restarted = true;
            waitFor(m_finishWanted);
        }));
        m_thread->start();
    }

    ~RestartableServer()
    {
        m_restartWanted = true;
        m_finishWanted = true;
        m_thread->wait();
    }

    RestartableServer(const RestartableServer&) = delete;
    RestartableServer& operator=(const RestartableServer&) = delete;

    /// Waits (bounded) until the first start is over; true when the server runs.
    bool waitUntilUp()
    {
        runEventsUntil([this] { return m_ready.load(); }, 60s);
        return m_ready && m_up;
    }
    std::uint16_t port() const { return m_port; }
    QString password() const { return m_password; }

    /// Stops the server and starts it again; restarted() tells when that is over.
    void restart() { m_restartWanted = true; }
    bool restarted() const { return m_restarted; }
    bool isUp() const { return m_up; }
    SteadyClock::time_point terminated() const { return m_terminated; }
    SteadyClock::time_point launched() const { return m_launched; }
    SteadyClock::time_point answering() const { return m_answering; }

private:
    static void waitFor(const std::atomic<bool>& flag)
    {
        while (!flag) {
            std::this_thread::sleep_for(10ms);
        }
    }

    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_up{false};
    std::atomic<bool> m_restartWanted{false};
    std::atomic<bool> m_restarted{false};
    std::atomic<bool> m_finishWanted{false};
    // Written by the server's thread before the flag that publishes them.
    std::uint16_t m_port = 0;
    QString m_password;
    SteadyClock::time_point m_terminated;
    SteadyClock::time_point m_launched;
    SteadyClock::time_point m_answering;
};

void serverRestart(benchmark::State& state)
{
    const std::optional<Inputs> inputs = prepare(state);
    if (!inputs) {
        return;
    }
    const auto& [peer, wav] = *inputs;
    for ([[maybe_unused]] auto _ : state) {
        RestartableServer server(peer.icecastBinary);
        if (!server.waitUntilUp()) {
            state.SkipWithError("the private icecast2 did not start");
            return;
        }
        const auto broadcaster = makeBroadcaster(state, peer, u"Restart Benchmark"_s);
        if (!broadcaster) {
            return;
        }
        BroadcasterState& controller = broadcaster->state();
        const QString host = u"127.0.0.1"_s;
        const QStringList mounts = broadcaster->streamTo(host, server.port(), server.password());
        const Listeners listeners = listen(host, server.port(), mounts);
        const ProgrammePlayer player(peer.sink, wav);
        const SteadyClock::time_point started = SteadyClock::now();
        controller.startBroadcasting();
        if (!runEventsUntil([&] { return audioEverywhere(listeners, started).has_value(); }, 30s)) {
            broadcaster->stop();
            state.SkipWithError("no audio reached every mount");
            return;
        }
        // A few seconds of steady streaming before the server goes.
        runEventsUntil([] { return false; }, 3s, 1s);

        server.restart();
        runEventsUntil([&] { return server.restarted(); }, 90s);
        if (!server.restarted() || !server.isUp()) {
            broadcaster->stop();
            state.SkipWithError("the private icecast2 did not come back");
            return;
        }
        // The back-off after a lost connection grows to 30 s; this leaves room for a round.
        runEventsUntil([&] { return audioEverywhere(listeners, server.launched()).has_value(); },
                       60s);
        broadcaster->stop();
        const auto all = audioEverywhere(listeners, server.launched());
        if (!all) {
            state.SkipWithError("audio did not come back to every mount");
            return;
        }
        Figures arrivals;
        reportArrivals(arrivals, "restart_to_audio", listeners, server.launched());
        publish(state, arrivals);
        const auto connected = broadcaster->allConnectedSince(server.launched());
        state.counters["restart_to_connected_ms"] =
            connected ? millisecondsBetween(server.launched(), *connected) : -1;
        state.counters["server_start_ms"] =
            millisecondsBetween(server.launched(), server.answering());
        state.counters["outage_ms"] = millisecondsBetween(server.terminated(), *all);
    }
}
BENCHMARK(serverRestart)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace zelvor::bench::broadcast
