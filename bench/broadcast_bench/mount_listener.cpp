/*
 * Connects to a streaming server's mounts over plain HTTP and records when audio first arrives.
 * Each listener's thread makes one connection after another until told to stop; a connection reads
 * past the response header, then stores one time stamp at its first body byte and adds to a byte
 * count. Other threads read the stamps under the mutex. The functions at the end combine the
 * listeners: the latest of their first arrivals is the moment at which all mounts had audio.
 */
#include "broadcast_bench/mount_listener.h"

#include "harness/broadcast_codecs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace zelvor::bench::broadcast {

using namespace std::chrono_literals;

namespace {
constexpr auto& kCodecs = kBroadcastCodecs;
} // namespace

MountListener::MountListener(const QString& host, std::uint16_t port, const QString& mount)
    : m_request("GET " + mount.toStdString() + " HTTP/1.0\r\nHost: " + host.toStdString() +
                "\r\nUser-Agent: zelvor-bench\r\n\r\n"),
      m_host(host.toStdString()), m_port(port)
{
    // Started last, when the request, host and port that the thread reads are already set.
    m_thread = std::thread([this] { run(); });
}

MountListener::~MountListener()
{
    // Set before the join: a blocked read returns after at most 200 ms, and the thread then sees
    // the flag.
    m_stop = true;
    m_thread.join();
}

std::optional<SteadyClock::time_point>
MountListener::firstAudioSince(SteadyClock::time_point time) const
{
    const std::lock_guard lock(m_mutex);
    // Stamps are appended in time order, so the first match is the earliest. With stamps at 2 s
    // and 9 s, asking from 5 s answers 9 s; a connection that began to deliver at 2 s does not
    // count, even if it still runs at 5 s.
    for (const SteadyClock::time_point first : m_firstBytes) {
        if (first >= time) {
            return first;
        }
    }
    return std::nullopt;
}

double MountListener::cpuSeconds()
{
    clockid_t clock{};
    timespec now{};
    if (pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &now) != 0) {
        return 0;
    }
    return seconds(now);
}

void MountListener::run()
{
    // Named, so that the per-thread figures can leave the benchmark's own threads out.
    pthread_setname_np(pthread_self(), kListenerThreadName);
    while (!m_stop) {
        listenOnce();
        if (!m_stop) {
            std::this_thread::sleep_for(5ms);
        }
    }
}

void MountListener::listenOnce()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // Reads time out now and then, so that a stop is seen.
    const timeval timeout{0, 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    // inet_pton takes a dotted IPv4 address and no host name. A failure here ends this attempt,
    // and run() tries again after its pause.
    if (::inet_pton(AF_INET, m_host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(m_request.size())) {
        ::close(fd);
        return;
    }
    std::string head;
    bool inBody = false;
    std::array<char, 16384> buffer{};
    while (!m_stop) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        std::size_t body = static_cast<std::size_t>(got);
        if (!inBody) {
            head.append(buffer.data(), static_cast<std::size_t>(got));
            // The header may arrive in several reads, so it is gathered until its blank line.
            const std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) {
                continue;
            }
            // "HTTP/1.0 200 OK": anything else (a missing mount) is asked again.
            if (head.size() < 13 || head.compare(8, 5, " 200 ") != 0) {
                break;
            }
            inBody = true;
            // The read that completes the header may already carry audio: with 300 bytes gathered
            // and the blank line found at 250, 46 are body.
            body = head.size() - end - 4;
        }
        if (body > 0) {
            if (!m_receiving) {
                m_receiving = true;
                const std::lock_guard lock(m_mutex);
                m_firstBytes.push_back(SteadyClock::now());
            }
            m_bodyBytes += static_cast<std::int64_t>(body);
        }
    }
    // Lets the next connection record a first byte of its own.
    m_receiving = false;
    ::close(fd);
}

Listeners listen(const QString& host, std::uint16_t port, const QStringList& mounts)
{
    Listeners listeners;
    for (const QString& mount : mounts) {
        listeners.push_back(std::make_unique<MountListener>(host, port, mount));
    }
    return listeners;
}

double listenersCpuSeconds(const Listeners& listeners)
{
    double total = 0;
    for (const auto& listener : listeners) {
        total += listener->cpuSeconds();
    }
    return total;
}

std::optional<SteadyClock::time_point> audioEverywhere(const Listeners& listeners,
                                                       SteadyClock::time_point since)
{
    // With no listeners the answer is `since` itself.
    SteadyClock::time_point last = since;
    for (const auto& listener : listeners) {
        const auto first = listener->firstAudioSince(since);
        if (!first) {
            return std::nullopt;
        }
        last = std::max(last, *first);
    }
    return last;
}

void reportArrivals(Figures& figures,
                    const std::string& prefix,
                    const Listeners& listeners,
                    SteadyClock::time_point since)
{
    // Listener i is reported under the name of codec i, so there must be no more listeners than
    // codecs.
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        const auto first = listeners[i]->firstAudioSince(since);
        figures[prefix + "_" + kCodecs[i].name + "_ms"] =
            first ? millisecondsBetween(since, *first) : -1;
    }
    const auto all = audioEverywhere(listeners, since);
    figures[prefix + "_all_ms"] = all ? millisecondsBetween(since, *all) : -1;
}

} // namespace zelvor::bench::broadcast
