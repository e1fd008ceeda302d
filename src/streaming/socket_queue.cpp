/*
 * Measures what a connection still holds, in Qt's buffers and in the kernel. readSocketQueue()
 * takes the total from SIOCOUTQ and splits it with TCP_INFO, giving a coarser answer when the
 * second call fails.
 */
#include "streaming/socket_queue.h"

#include <QSslSocket>

// The kernel's own tcp_info: the C library's lacks the fields read here.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace zelvor::streaming {

std::int64_t qtBufferedBytes(const QAbstractSocket& socket)
{
    std::int64_t buffered = socket.bytesToWrite();
    if (const auto* tls = qobject_cast<const QSslSocket*>(&socket); tls != nullptr) {
        buffered += tls->encryptedBytesToWrite();
    }
    return buffered;
}

SocketQueue readSocketQueue(int fd)
{
    SocketQueue queue;
    if (fd < 0) {
        return queue;
    }
    // Everything not yet acknowledged: sent or not.
    int outstanding = 0;
    if (::ioctl(fd, SIOCOUTQ, &outstanding) != 0) {
        return queue;
    }
    tcp_info info{};
    socklen_t size = sizeof info;
    // The kernel reports how much of the structure it filled. Checking up to the furthest field
    // read below rejects a shorter answer, whose missing fields would pass for real zeros.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_rwnd_limited) + sizeof info.tcpi_rwnd_limited) {
        // Without the split, all of it counts as unsent.
        queue.unsent = outstanding;
        return queue;
    }
    // The two calls see the socket at different moments. If 1,000 bytes were outstanding and 1,200
    // are now unsent, the cap gives 1,000 unsent and 0 in flight, never a negative count.
    queue.unsent = std::min<std::int64_t>(info.tcpi_notsent_bytes, outstanding);
    queue.inFlight = outstanding - queue.unsent;
    queue.roundTrip = std::chrono::microseconds(info.tcpi_min_rtt);
    queue.windowFull = info.tcpi_unacked >= info.tcpi_snd_cwnd;
    queue.belowThreshold = info.tcpi_snd_cwnd < info.tcpi_snd_ssthresh;
    queue.lossFree = info.tcpi_ca_state == TCP_CA_Open;
    queue.retransmissions = info.tcpi_total_retrans;
    queue.receiverLimited = std::chrono::microseconds(info.tcpi_rwnd_limited);
    return queue;
}

} // namespace zelvor::streaming
