// Whether a local program can keep the control API to itself: one caller asks GET /status every
// 100 ms, a whole request at once on a connection of its own, while hostile clients on the
// loopback hold connections in each way they can. Every hostile client comes straight back
// whenever its connection ends. Prints one row per mix: how many of the caller's calls were
// answered 200, and what the others got.
//
// The mixes:
// - "whole requests, never reading / one byte a second / half-closing": 40 clients, a third
//   each, that send a whole request and then never read the answer (a tiny receive buffer),
//   read it one byte a second, or shut their sending side and read it.
// - "idle": clients that connect and send nothing.
// - "drip": clients that send one byte of a never-ending head every 0.3 s (or 0.15 s).
//
// Run by hand in a Release build, alone or beside stress-ng --cpu 0:
//     cmake --preset release && cmake --build build/release --target zelvor_api_flood_probe
//     build/release/bench/zelvor_api_flood_probe [calls per mix, 100 by default]

#include "api/local_api_server.h"
#include "audio/testing/fake_audio_backend.h"
#include "broadcast/broadcaster_dependencies.h"
#include "broadcast/broadcaster_state.h"
#include "common/clock.h"
#include "common/in_memory_secret_store.h"
#include "common/keyring_session.h"
#include "common/settings_store.h"
#include "common/testing/fake_keyring.h"
#include "streaming/testing/fake_network_path_source.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr char kRequest[] = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

/// A connected socket to the port, or -1.
int connectTo(std::uint16_t port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own type
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Waits up to the time for the peer to send or to end; false when nothing happened.
bool waitForPeer(int fd, std::chrono::milliseconds time)
{
    pollfd peer{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
    return ::poll(&peer, 1, int(time.count())) > 0;
}

/// Whether the connection has ended (read and dropped what came).
bool ended(int fd)
{
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN);
}

enum class Hostility
{
    idle,
    drip,
    neverReading,
    slowReading,
    halfClosing,
};

/// One hostile client, on a thread of its own until `stop`.
void hostile(std::uint16_t port,
             Hostility kind,
             std::chrono::milliseconds dripEvery,
             const std::atomic<bool>& stop)
{
    while (!stop.load()) {
        const int fd = connectTo(port, kind == Hostility::neverReading ? 1 : 0);
        if (fd < 0) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (kind == Hostility::neverReading || kind == Hostility::slowReading ||
            kind == Hostility::halfClosing) {
            ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
        }
        if (kind == Hostility::halfClosing) {
            ::shutdown(fd, SHUT_WR);
        }
        // A head that never ends: a request line, then one header value without end.
        const std::string head = "GET /status HTTP/1.1\r\nX-Pad: ";
        std::size_t dripped = 0;
        while (!stop.load()) {
            if (kind == Hostility::drip) {
                if (waitForPeer(fd, dripEvery)) {
                    if (ended(fd)) {
                        break;
                    }
                    continue;
                }
                const char byte = dripped < head.size() ? head[dripped] : 'a';
                ++dripped;
                ::send(fd, &byte, 1, MSG_NOSIGNAL);
            } else if (kind == Hostility::slowReading) {
                std::this_thread::sleep_for(1s);
                char byte = 0;
                const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN)) {
                    break;
                }
            } else if (kind == Hostility::neverReading) {
                pollfd peer{.fd = fd, .events = POLLRDHUP, .revents = 0};
                if (::poll(&peer, 1, 100) > 0) {
                    break;
                }
            } else if (waitForPeer(fd, 100ms) && ended(fd)) {
                break;
            }
        }
        ::close(fd);
    }
}

/// The status line's code of one call, 0 when no whole answer came within 5 s.
int call(std::uint16_t port)
{
    const int fd = connectTo(port);
    if (fd < 0) {
        return 0;
    }
    std::string answer;
    if (::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) > 0) {
        const auto end = SteadyClock::now() + 5s;
        char buffer[8192];
        for (auto now = SteadyClock::now(); now < end; now = SteadyClock::now()) {
            if (!waitForPeer(fd, std::chrono::ceil<std::chrono::milliseconds>(end - now))) {
                continue;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                break;
            }
            if (got > 0) {
                answer.append(buffer, std::size_t(got));
            }
        }
    }
    ::close(fd);
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) {
        return 0;
    }
    return std::atoi(answer.substr(9, 3).c_str());
}

struct Mix
{
    const char* name;
    std::vector<std::pair<Hostility, int>> clients;
    std::chrono::milliseconds dripEvery = 300ms;
};

struct Tally
{
    int ok = 0;
    int busy = 0;
    int other = 0;
};

Tally measure(std::uint16_t port, const Mix& mix, int calls)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (const auto& [kind, count] : mix.clients) {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back(hostile, port, kind, mix.dripEvery, std::cref(stop));
        }
    }
    std::this_thread::sleep_for(1s); // the places taken
    Tally tally;
    auto next = SteadyClock::now();
    for (int i = 0; i < calls; ++i) {
        const int status = call(port);
        (status == 200 ? tally.ok : status == 503 ? tally.busy : tally.other) += 1;
        next += 100ms;
        std::this_thread::sleep_until(next);
    }
    stop.store(true);
    for (auto& thread : threads) {
        thread.join();
    }
    return tally;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 100;

    QTemporaryDir dir;
    zelvor::common::SettingsStore settings(dir.filePath(u"settings.ini"_s));
    zelvor::common::InMemorySecretStore secrets;
    zelvor::common::SystemClock clock;
    zelvor::common::testing::FakeKeyring keyringJobs(secrets);
    zelvor::common::KeyringSession keyring(keyringJobs, clock);
    zelvor::streaming::testing::FakeNetworkPathSource path;
    QThread network;
    network.start();
    zelvor::broadcast::BroadcasterDependencies dependencies;
    dependencies.audioBackend = std::make_shared<zelvor::audio::testing::FakeAudioBackend>();
    dependencies.clock = &clock;
    dependencies.settings = &settings;
    dependencies.keyring = &keyring;
    dependencies.networkPathSource = &path;
    dependencies.recordingsDirectory = dir.filePath(u"recordings"_s);
    dependencies.networkThread = &network;
    auto controller =
        std::make_unique<zelvor::broadcast::BroadcasterState>(std::move(dependencies));
    zelvor::api::LocalAPIServer server(*controller, {.port = 0});
    server.start();
    const std::uint16_t port = server.listeningPort();

    const std::vector<Mix> mixes = {
        {"40: whole requests never read / read 1 byte/s / half-closing",
         {{Hostility::neverReading, 14},
          {Hostility::slowReading, 13},
          {Hostility::halfClosing, 13}}},
        {"33 idle, reconnecting", {{Hostility::idle, 33}}},
        {"40 idle, reconnecting", {{Hostility::idle, 40}}},
        {"33 one header byte every 0.3 s, reconnecting", {{Hostility::drip, 33}}},
        {"40 one header byte every 0.3 s, reconnecting", {{Hostility::drip, 40}}},
        {"40 one header byte every 0.15 s, reconnecting", {{Hostility::drip, 40}}, 150ms},
        {"33 idle + 33 dripping every 0.3 s", {{Hostility::idle, 33}, {Hostility::drip, 33}}},
    };
    std::printf("| hostile clients | the caller's 200s | 503s | other |\n|---|---|---|---|\n");
    for (const Mix& mix : mixes) {
        Tally tally;
        std::atomic<bool> done{false};
        // The API's server lives on its own thread; this one runs the controller's loop, where
        // the routes are answered, while the mix runs.
        std::thread run([&] {
            tally = measure(port, mix, calls);
            done.store(true);
        });
        while (!done.load()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        run.join();
        std::printf(
            "| %s | %d of %d | %d | %d |\n", mix.name, tally.ok, calls, tally.busy, tally.other);
        std::fflush(stdout);
    }
    server.stop();
    network.quit();
    network.wait();
    return 0;
}
