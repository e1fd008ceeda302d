#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

class QAbstractSocket;

namespace zelvor::streaming {

/// What a connected TCP socket holds that its peer has not yet acknowledged, as the kernel
/// tells it.
struct SocketQueue
{
    /// Bytes in the kernel's send queue not yet sent.
    std::int64_t unsent = 0;
    /// Bytes sent and not yet acknowledged.
    std::int64_t inFlight = 0;
    /// The least round trip the kernel measured on the path lately: the round trip with nothing
    /// queued in the network.
    std::chrono::microseconds roundTrip{0};
    /// As many segments are out as the sender's congestion window allows.
    bool windowFull = false;
    /// The congestion window is below the slow-start threshold: the sender is still finding (a
    /// start) or has let go of (a probe, as BBR's round-trip probe) a window the path took.
    bool belowThreshold = false;
    /// The sender is repairing no loss.
    bool lossFree = false;
    /// Segments retransmitted since the connection began.
    std::uint32_t retransmissions = 0;
    /// How long, in all, the peer's receive window held the sender back.
    std::chrono::microseconds receiverLimited{0};

    friend bool operator==(const SocketQueue&, const SocketQueue&) = default;
};

/// Reads a socket's queue from its descriptor (TCP_INFO and SIOCOUTQ); all zero when the
/// kernel does not answer. Thread: any.
SocketQueue readSocketQueue(int fd);

/// The bytes Qt still holds for `socket`, not yet handed to the kernel: its write buffer and, on a
/// TLS socket, the encrypted bytes waiting behind it. Thread: the socket's.
std::int64_t qtBufferedBytes(const QAbstractSocket& socket);

/// How a connection reads its socket's queue; tests stand in a path of their own.
using SocketQueueReader = std::function<SocketQueue(int fd)>;

} // namespace zelvor::streaming
