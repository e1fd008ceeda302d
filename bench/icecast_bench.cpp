// How fast the Icecast source client pushes audio into the real icecast2 over loopback, and what
// that costs in CPU time: one client, then eight at once on the one network thread that carries
// every Icecast socket in the product.
//
// The benchmark thread stands in for the encoders: it hands each client 4 KiB chunks through
// sendAudioData(), as fast as the client takes them, keeping at most kWindow bytes per client
// handed over but not yet written to the socket (confirmed through the client's sent-byte
// callback). The backlog cap is lifted far above what the kernel's send queue can hold, so that no
// chunk is dropped and the figure measures the client and the link, not the cap.
//
// Counters: bytes_per_second (confirmed audio bytes, all clients together), cpu_ms_per_MB
// (process CPU time, user and system, of every thread of this process: the benchmark thread and
// the network thread; icecast2's own time is not included), dropped_frames (must stay 0).
//
// Needs the icecast2 peer: run it as
//     scripts/test.sh --with-peers build/release/bench/zelvor_icecast_bench
// Without the peer's variables every benchmark reports an error and measures nothing.

#include "common/clock.h"
#include "model/connection_status.h"
#include "model/stream_config.h"
#include "streaming/icecast_client.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using zelvor::common::SystemClock;
using zelvor::model::ConnectionStatus;
using zelvor::model::StreamConfig;
using zelvor::streaming::IcecastClient;
using zelvor::streaming::IcecastClientOptions;

constexpr qsizetype kChunk = 4096;
constexpr std::int64_t kFramesPerChunk = 1152;
constexpr std::int64_t kWindow = 64 * kChunk;
constexpr std::int64_t kBytesPerClientPerIteration = std::int64_t{4} * 1024 * 1024;

struct Peer
{
    QString host;
    std::uint16_t port = 0;
    QString sourcePassword; // a secret of the test run: never printed
};

std::optional<Peer> icecastPeer()
{
    const QString host = qEnvironmentVariable("ZELVOR_TEST_ICECAST_HOST");
    bool ok = false;
    const uint port = qEnvironmentVariable("ZELVOR_TEST_ICECAST_PORT").toUInt(&ok);
    const QString password = qEnvironmentVariable("ZELVOR_TEST_ICECAST_SOURCE_PASSWORD");
    if (host.isEmpty() || !ok || port == 0 || port > 65535 || password.isEmpty()) {
        return std::nullopt;
    }
    return Peer{host, static_cast<std::uint16_t>(port), password};
}

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Clients on one network thread, with what each has confirmed, for a producer that waits for
/// room in its windows.
class Rig
{
public:
    Rig(const Peer& peer, int count) : m_slots(static_cast<std::size_t>(count))
    {
        IcecastClientOptions options;
        // 320 kb/s for 300 s: about 12 MB, above anything the kernel's send queue holds.
        options.timing.maxBacklog = 300s;
        m_thread.setObjectName(u"network"_s);
        m_thread.start();
        for (Slot& slot : m_slots) {
            slot.client = new IcecastClient(m_clock, options);
            slot.client->setOnStateChange([this, &slot](const ConnectionStatus& state) {
                {
                    const std::lock_guard lock(m_mutex);
                    slot.kind = state.kind;
                }
                m_changed.notify_all();
            });
            slot.client->setOnBytesTaken([this, &slot](std::int64_t bytes) {
                slot.confirmed.fetch_add(bytes, std::memory_order_relaxed);
                // Notify under the lock, so that a producer between its check and its wait
                // cannot miss it.
                const std::lock_guard lock(m_mutex);
                m_changed.notify_all();
            });
            slot.client->moveToThread(&m_thread);

            StreamConfig config;
            config.serverURL = peer.host;
            config.port = peer.port;
            config.mountpoint = u"/zelvor-bench-"_s +
                                QUuid::createUuid().toString(QUuid::WithoutBraces) + u".mp3"_s;
            config.username = u"source"_s;
            config.streamKey = peer.sourcePassword;
            config.contentType = StreamConfig::ContentType::mp3;
            config.bitrate = 320'000;
            slot.client->connect(config);
        }
    }

    ~Rig()
    {
        for (Slot& slot : m_slots) {
            QMetaObject::invokeMethod(
                slot.client,
                [client = slot.client] { delete client; },
                Qt::BlockingQueuedConnection);
        }
        m_thread.quit();
        m_thread.wait();
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool waitUntilAllConnected()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [this] { return allConnected(); });
    }

    /// Hands every client `bytes` more in chunks, as fast as their windows allow, and returns
    /// once all of it is confirmed; false when a client leaves "connected" meanwhile.
    bool push(std::int64_t bytes, const QByteArray& chunk)
    {
        for (Slot& slot : m_slots) {
            slot.target += bytes;
        }
        for (;;) {
            bool done = true;
            for (Slot& slot : m_slots) {
                const std::int64_t confirmed = slot.confirmed.load(std::memory_order_relaxed);
                while (slot.handed < slot.target && slot.handed - confirmed < kWindow) {
                    slot.client->sendAudioData(chunk, kFramesPerChunk);
                    slot.handed += chunk.size();
                }
                done = done && confirmed >= slot.target;
            }
            if (done) {
                return true;
            }
            std::unique_lock lock(m_mutex);
            if (!allConnected()) {
                return false;
            }
            m_changed.wait_for(lock, 100ms, [this] { return anyHasRoom() || !allConnected(); });
        }
    }

    std::int64_t confirmedBytes() const
    {
        std::int64_t total = 0;
        for (const Slot& slot : m_slots) {
            total += slot.confirmed.load(std::memory_order_relaxed);
        }
        return total;
    }

    std::int64_t droppedFrames() const
    {
        std::int64_t total = 0;
        for (const Slot& slot : m_slots) {
            total += slot.client->droppedFrames();
        }
        return total;
    }

private:
    struct Slot
    {
        IcecastClient* client = nullptr; // lives on m_thread, deleted there
        ConnectionStatus::Kind kind = ConnectionStatus::Kind::disconnected; // m_mutex
        std::atomic<std::int64_t> confirmed{0};
        std::int64_t handed = 0; // the producer's
        std::int64_t target = 0; // the producer's
    };

    // Need m_mutex.
    bool allConnected() const
    {
        for (const Slot& slot : m_slots) {
            if (slot.kind != ConnectionStatus::Kind::connected) {
                return false;
            }
        }
        return true;
    }
    bool anyHasRoom() const
    {
        for (const Slot& slot : m_slots) {
            const std::int64_t confirmed = slot.confirmed.load(std::memory_order_relaxed);
            if (confirmed >= slot.target || slot.handed - confirmed < kWindow) {
                return true;
            }
        }
        return false;
    }

    SystemClock m_clock;
    QThread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Slot> m_slots;
};

void pushToIcecast(benchmark::State& state)
{
    const auto peer = icecastPeer();
    if (!peer) {
        state.SkipWithError("icecast2 is not available; run scripts/test.sh --with-peers");
        return;
    }
    const int clients = static_cast<int>(state.range(0));
    Rig rig(*peer, clients);
    if (!rig.waitUntilAllConnected()) {
        state.SkipWithError("a client did not connect");
        return;
    }
    const QByteArray chunk(kChunk, '\x55');

    const std::int64_t confirmedBefore = rig.confirmedBytes();
    const double cpuBefore = processCpuSeconds();
    for ([[maybe_unused]] auto _ : state) {
        if (!rig.push(kBytesPerClientPerIteration, chunk)) {
            state.SkipWithError("a client lost its connection");
            return;
        }
    }
    const double cpuSeconds = processCpuSeconds() - cpuBefore;
    const std::int64_t bytes = rig.confirmedBytes() - confirmedBefore;

    state.SetBytesProcessed(bytes);
    const double megabytes = static_cast<double>(bytes) / 1e6;
    state.counters["cpu_ms_per_MB"] = benchmark::Counter(cpuSeconds * 1e3 / megabytes);
    state.counters["dropped_frames"] = benchmark::Counter(static_cast<double>(rig.droppedFrames()));
}
BENCHMARK(pushToIcecast)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace
