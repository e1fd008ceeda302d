#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace zelvor::test {

/// A network path with a round trip, for real-peer tests over a long link: two private network
/// namespaces, "near" (10.98.0.1) and "far" (10.98.0.2), each with a TUN device, and a thread of
/// its own that carries every packet from one device to the other half a round trip after it
/// came. The path towards the far end may have a bottleneck: packets leave at most at a rate
/// (bytes a second), queue behind it up to a limit (a modem's buffer) and are lost beyond it;
/// and it may lose a share of its packets at random, as a radio link does. Needs root (TUN
/// devices and namespaces) and the ip program; no netem.
///
/// A socket lives in the namespace of the thread that made it: a test makes its server's
/// sockets, or starts its server process, on a thread in the far namespace (enter()), and its
/// client's on a thread in the near one (a thread started from a thread in a namespace is in it
/// too).
///
/// Thread: the thread that made it; setBottleneck() on any.
class DelayLine
{
public:
    enum class Side
    {
        near,
        far,
    };

    /// Makes the namespaces and devices and starts carrying; an empty error when it worked. The
    /// connections over the line use `congestionControl` (a name the kernel offers, as "cubic");
    /// empty: the kernel's default.
    DelayLine(std::chrono::milliseconds roundTrip,
              QString& error,
              const QString& congestionControl = {});
    /// Stops the thread; the namespaces go with their last socket.
    ~DelayLine();

    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    /// Whether this machine can make one: root, /dev/net/tun and the ip program.
    static bool isAvailable();

    static QString address(Side side);

    /// Towards the far end, packets leave at most at `bytesPerSecond` (0: no bottleneck) and wait
    /// behind it up to `queueBytes`.
    void setBottleneck(double bytesPerSecond, std::int64_t queueBytes = std::int64_t{256} * 1024);
    /// Towards the far end, loses each packet with the probability `share` (0: none), before
    /// the bottleneck.
    void setLoss(double share);

    /// The bytes of the packets that have left towards the far end so far, headers included.
    std::int64_t bytesTowardsFar() const;

    /// Moves the calling thread into a namespace of the line's; answers false when it could not.
    bool enter(Side side) const;
    /// Moves the calling thread back into the namespace it was made in.
    bool leave() const;

private:
    struct Shared;
    void carry();

    std::shared_ptr<Shared> m_shared;
    int m_home = -1; // the namespace of the thread that made the line
    int m_namespaces[2] = {-1, -1};
    int m_devices[2] = {-1, -1};
    std::thread m_thread;
};

/// Moves the calling thread into a side of a line for a scope, and back.
class InNamespace
{
public:
    InNamespace(const DelayLine& line, DelayLine::Side side) : m_line(line)
    {
        m_entered = line.enter(side);
    }
    ~InNamespace()
    {
        if (m_entered) {
            m_line.leave();
        }
    }
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;

    bool entered() const { return m_entered; }

private:
    const DelayLine& m_line;
    bool m_entered = false;
};

} // namespace zelvor::test
