// The local control API under load: 16 loopback clients ask GET /status as fast as they can,
// each on a connection of its own per request (the API answers one request per connection),
// while the controller broadcasts: a 1 kHz tone from the in-memory sound server, encoded to Opus
// and streamed to a sink on the loopback that takes the source request and swallows the stream.
// The controller's main thread runs its meters, tick and the API's handlers meanwhile.
//
// - "requests_per_s": answered requests per second over the measured span, all clients together.
// - "p50_us", "p99_us": the time from a client's connect() to the end of its answer (the server
//   closing the connection), over every request of the span.
// - "failed": requests that got no complete 200 answer (expected 0).
// - "answer_bytes": the size of one /status answer.
//
// Run by hand in a Release build:
//     cmake --preset release && cmake --build --preset release -j4
//     build/release/bench/zelvor_api_bench

#include "api/local_api_server.h"
#include "audio/testing/fake_audio_backend.h"
#include "broadcast/broadcaster_dependencies.h"
#include "broadcast/broadcaster_state.h"
#include "common/clock.h"
#include "common/in_memory_secret_store.h"
#include "common/keyring_session.h"
#include "common/settings_store.h"
#include "common/testing/fake_keyring.h"
#include "model/audio_source.h"
#include "model/server_destination.h"
#include "streaming/testing/fake_network_path_source.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Takes an Icecast source request, accepts it and discards the stream, on a thread of its own.
class StreamSink final : public QObject
{
public:
    StreamSink()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const bool first = socket->property("accepted").isNull();
                    socket->readAll();
                    if (first) {
                        socket->setProperty("accepted", true);
                        socket->write("HTTP/1.1 200 OK\r\n\r\n");
                    }
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server{this};
};

/// One request as a plain client makes it: connect, send, read to the end. The answer's bytes,
/// empty on failure.
std::string getStatus(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own type
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        static constexpr char kRequest[] = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) > 0) {
            char buffer[8192];
            for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                answer.append(buffer, std::size_t(got));
            }
        }
    }
    ::close(fd);
    return answer;
}

void statusUnderLoad(benchmark::State& state)
{
    constexpr int kClients = 16;
    QTemporaryDir dir;
    zelvor::common::SettingsStore settings(dir.filePath(u"settings.ini"_s));
    zelvor::common::InMemorySecretStore secrets;
    zelvor::common::SystemClock clock;
    zelvor::common::testing::FakeKeyring keyringJobs(secrets);
    zelvor::common::KeyringSession keyring(keyringJobs, clock);
    zelvor::streaming::testing::FakeNetworkPathSource path;
    auto backend = std::make_shared<zelvor::audio::testing::FakeAudioBackend>();

    QThread network;
    network.start();
    QThread sinkThread;
    auto* sink = new StreamSink;
    sink->moveToThread(&sinkThread);
    sinkThread.start();

    zelvor::broadcast::BroadcasterDependencies dependencies;
    dependencies.audioBackend = backend;
    dependencies.clock = &clock;
    dependencies.settings = &settings;
    dependencies.keyring = &keyring;
    dependencies.networkPathSource = &path;
    dependencies.recordingsDirectory = dir.filePath(u"recordings"_s);
    dependencies.networkThread = &network;
    auto controller =
        std::make_unique<zelvor::broadcast::BroadcasterState>(std::move(dependencies));

    zelvor::model::StreamConfig config;
    config.serverURL = u"127.0.0.1"_s;
    config.port = sink->port();
    config.streamKey = u"bench"_s;
    controller->setDestinations({std::make_shared<zelvor::model::ServerDestination>(
        QUuid::createUuid(), config, u"Sink"_s)});
    controller->setSelectedSource(zelvor::model::AudioSource::systemWide());
    controller->startBroadcasting();

    // The tone, at the pace it would play.
    std::atomic<bool> stop{false};
    std::thread tone([&] {
        std::vector<float> frames(std::size_t{480} * 2);
        std::int64_t played = 0;
        auto next = Clock::now();
        while (!stop.load()) {
            if (const auto monitor = backend->recordStream(u"speakers.monitor"_s)) {
                for (std::size_t i = 0; i < 480; ++i, ++played) {
                    frames[2 * i] = frames[2 * i + 1] =
                        0.3F * float(std::sin(2.0 * M_PI * 1000.0 * double(played) / 48000.0));
                }
                backend->deliver(*monitor, frames.data(), 480);
            }
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });

    zelvor::api::LocalAPIServer server(*controller, {.port = 0});
    server.start();
    const std::uint16_t port = server.listeningPort();

    // Let the broadcast settle before measuring.
    QEventLoop loop;
    QTimer::singleShot(2s, &loop, &QEventLoop::quit);
    loop.exec();

    std::atomic<bool> measuring{true};
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int> failed{0};
    std::atomic<int> finished{0};
    std::atomic<std::size_t> answerBytes{0};
    for (auto _ : state) {
        std::vector<std::thread> clients;
        clients.reserve(kClients);
        const auto start = Clock::now();
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                while (measuring.load()) {
                    const auto begin = Clock::now();
                    const std::string answer = getStatus(port);
                    const auto took =
                        std::chrono::duration<double, std::micro>(Clock::now() - begin);
                    if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) {
                        failed.fetch_add(1);
                        continue;
                    }
                    answerBytes.store(answer.size() - answer.find("\r\n\r\n") - 4);
                    latencies[std::size_t(c)].push_back(took.count());
                }
                finished.fetch_add(1);
            });
        }
        QTimer::singleShot(5s, &loop, [&] {
            measuring.store(false);
            loop.quit();
        });
        loop.exec();
        // The last requests still need the main thread's answers.
        while (finished.load() < kClients) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        for (auto& client : clients) {
            client.join();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }

    std::vector<double> all;
    for (const auto& client : latencies) {
        all.insert(all.end(), client.begin(), client.end());
    }
    std::sort(all.begin(), all.end());
    const auto percentile = [&](double p) {
        return all.empty() ? 0.0
                           : all[std::min(all.size() - 1, std::size_t(p * double(all.size())))];
    };
    state.counters["requests_per_s"] =
        benchmark::Counter(double(all.size()), benchmark::Counter::kIsRate);
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["failed"] = failed.load();
    state.counters["answer_bytes"] = double(answerBytes.load());
    state.counters["streaming"] = controller->isStreaming() ? 1 : 0;

    controller->stopBroadcasting();
    stop.store(true);
    tone.join();
    controller.reset();
    sinkThread.quit();
    sinkThread.wait();
    delete sink;
    network.quit();
    network.wait();
}

BENCHMARK(statusUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
