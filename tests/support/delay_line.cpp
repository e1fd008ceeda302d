/*
 * Emulates a long network link in user space: packets the kernel routes into one TUN device are
 * read, held and written to the other. The constructor builds both sides on short-lived threads
 * and only then starts carry(), the loop that reads, delays, drops and delivers until the
 * destructor sets the stop flag. Callers steer that loop through Shared, whose mutex guards the
 * bottleneck and loss settings, while the stop flag and the byte count are atomic. The descriptors
 * stay open until the thread is joined, since carry() uses them without a lock.
 */
#include "support/delay_line.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace zelvor::test {

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

struct DelayLine::Shared
{
    std::atomic<bool> stop{false};
    // Set before the carrying thread starts and left alone after, so it is read without the mutex.
    std::chrono::nanoseconds oneWay{0};
    std::mutex mutex; // guards the bottleneck and the loss
    double bytesPerSecond = 0.0;
    std::int64_t queueBytes = 0;
    double loss = 0.0;
    std::atomic<std::int64_t> towardsFar{0};
};

namespace {

constexpr const char* kDevice = "zdl0";

// Network namespaces belong to threads, and /proc/self would give that of the process's main
// thread, so this asks for the calling thread's own.
int openNamespace()
{
    return ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

/// On a thread of its own, which it leaves in the new namespace: a TUN device there, addressed.
void makeSide(
    int index, const std::string& congestionControl, int& ns, int& device, std::string& error)
{
    // Moves only the calling thread, which is why each side is built on a thread that ends
    // afterwards.
    if (::unshare(CLONE_NEWNET) != 0) {
        error = "unshare: " + std::string(std::strerror(errno));
        return;
    }
    ns = openNamespace();
    device = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (ns < 0 || device < 0) {
        error = "cannot open the namespace or /dev/net/tun: " + std::string(std::strerror(errno));
        return;
    }
    ifreq request{};
    // IFF_NO_PI leaves out the four-byte prefix, so each read or write is one bare IP packet and
    // the byte counts are packet sizes.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, kDevice, IFNAMSIZ - 1);
    if (::ioctl(device, TUNSETIFF, &request) != 0) {
        error = "TUNSETIFF: " + std::string(std::strerror(errno));
        return;
    }
    // A child of this thread is in its namespace.
    const std::string self = "10.98.0." + std::to_string(index + 1);
    std::string command = "ip link set lo up && ip addr add " + self + "/24 dev " + kDevice +
                          " && ip link set " + kDevice + " up";
    if (!congestionControl.empty()) {
        command += std::string(" && ip route replace 10.98.0.0/24 dev ") + kDevice + " congctl " +
                   congestionControl;
    }
    if (std::system(command.c_str()) != 0) {
        error = "ip failed: " + command;
    }
}

struct Packet
{
    Clock::time_point due;
    std::vector<char> bytes;
};

} // namespace

DelayLine::DelayLine(std::chrono::milliseconds roundTrip,
                     QString& error,
                     const QString& congestionControl)
    : m_shared(std::make_shared<Shared>())
{
    const std::string congestion = congestionControl.toStdString();
    // Whole milliseconds are halved: 25 ms becomes 12 ms each way.
    m_shared->oneWay = roundTrip / 2;
    m_home = openNamespace();
    for (int side = 0; side < 2; ++side) {
        std::string failure;
        std::thread([&] {
            makeSide(side, congestion, m_namespaces[side], m_devices[side], failure);
        }).join();
        if (!failure.empty()) {
            error = QString::fromStdString(failure);
            // The carrying thread is not started then; the destructor still closes what was
            // opened.
            return;
        }
    }
    m_thread = std::thread([this] { carry(); });
}

DelayLine::~DelayLine()
{
    m_shared->stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (const int fd : {m_devices[0], m_devices[1], m_namespaces[0], m_namespaces[1], m_home}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool DelayLine::isAvailable()
{
    return ::geteuid() == 0 && ::access("/dev/net/tun", R_OK | W_OK) == 0 &&
           !QStandardPaths::findExecutable(u"ip"_s, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s})
                .isEmpty();
}

QString DelayLine::address(Side side)
{
    return side == Side::near ? u"10.98.0.1"_s : u"10.98.0.2"_s;
}

void DelayLine::setBottleneck(double bytesPerSecond, std::int64_t queueBytes)
{
    // One lock for both values, so carry() does not pair a new rate with an old limit.
    const std::lock_guard lock(m_shared->mutex);
    m_shared->bytesPerSecond = bytesPerSecond;
    m_shared->queueBytes = queueBytes;
}

std::int64_t DelayLine::bytesTowardsFar() const
{
    return m_shared->towardsFar.load();
}

void DelayLine::setLoss(double share)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->loss = share;
}

bool DelayLine::enter(Side side) const
{
    const int ns = m_namespaces[side == Side::near ? 0 : 1];
    return ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
}

bool DelayLine::leave() const
{
    return m_home >= 0 && ::setns(m_home, CLONE_NEWNET) == 0;
}

void DelayLine::carry()
{
    // Towards each device, in order of arrival: a path never reorders.
    std::deque<Packet> towards[2];
    Clock::time_point bottleneckFree = Clock::now(); // when the bottleneck has sent its queue
    std::vector<char> buffer(65536);
    // The same losses in every run of a row.
    std::mt19937 random(71);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    while (!m_shared->stop) {
        const auto now = Clock::now();
        for (int to = 0; to < 2; ++to) {
            // Only the front is looked at, so a packet due earlier than the one before it, as
            // after the bottleneck is lifted, waits its turn.
            while (!towards[to].empty() && towards[to].front().due <= now) {
                const Packet& packet = towards[to].front();
                [[maybe_unused]] const ssize_t written =
                    ::write(m_devices[to], packet.bytes.data(), packet.bytes.size());
                towards[to].pop_front();
            }
        }
        // Caps the sleep, so the stop flag is seen within about 20 ms on an idle line.
        auto wait = std::chrono::milliseconds(20);
        for (const auto& queue : towards) {
            if (!queue.empty()) {
                // Rounded up: 0.4 ms cut to 0 would make poll() return at once and the loop spin
                // until the packet is due.
                wait = std::min(wait,
                                std::chrono::ceil<std::chrono::milliseconds>(
                                    std::max(queue.front().due - Clock::now(), Clock::duration{})));
            }
        }
        pollfd fds[2] = {{m_devices[0], POLLIN, 0}, {m_devices[1], POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(wait.count())) <= 0) {
            continue;
        }
        for (int from = 0; from < 2; ++from) {
            if ((fds[from].revents & POLLIN) == 0) {
                continue;
            }
            // Reads until the non-blocking device is empty, stamping each packet as it is read.
            for (;;) {
                const ssize_t got = ::read(m_devices[from], buffer.data(), buffer.size());
                if (got <= 0) {
                    break;
                }
                const auto arrived = Clock::now();
                auto leaves = arrived;
                if (from == 0) {
                    const std::lock_guard lock(m_shared->mutex);
                    if (m_shared->loss > 0 && draw(random) < m_shared->loss) {
                        continue; // lost on the way
                    }
                    if (m_shared->bytesPerSecond > 0) {
                        // The backlog is kept as a time, not a count: at 100000 bytes a second, a
                        // bottleneck free in 30 ms has 3000 bytes ahead of this packet. A limit of
                        // 2000 drops it; a limit of 4000 lets a 1000-byte packet leave 10 ms after
                        // that, at 40 ms.
                        const auto start = std::max(arrived, bottleneckFree);
                        const double queued =
                            std::chrono::duration<double>(start - arrived).count() *
                            m_shared->bytesPerSecond;
                        if (queued > static_cast<double>(m_shared->queueBytes)) {
                            continue; // the modem's buffer is full: lost
                        }
                        bottleneckFree =
                            start + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(static_cast<double>(got) /
                                                                      m_shared->bytesPerSecond));
                        leaves = bottleneckFree;
                    }
                    // Counted once loss and bottleneck have let the packet through, but when it is
                    // read, not when it reaches the far device.
                    m_shared->towardsFar += got;
                }
                towards[1 - from].push_back(
                    Packet{leaves + m_shared->oneWay,
                           std::vector<char>(buffer.begin(), buffer.begin() + got)});
            }
        }
    }
}

} // namespace zelvor::test
