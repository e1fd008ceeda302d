#pragma once

// The benchmark's listeners: one per mount of the server, each on a thread of its own, noting
// when audio first came and how much followed.

#include "broadcast_bench/process_usage.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvor::bench::broadcast {

/// A listener of one mount on a thread of its own, with plain blocking sockets so that it owes
/// nothing to the event loops it measures: it asks for the mount until the server answers with
/// audio, notes when the first byte of the body came, counts what follows, and asks again when
/// the server ends the connection (a missing mount, a restarted server). Its thread's CPU time is
/// read from outside, to leave it out of the broadcast's figure.
class MountListener
{
public:
    MountListener(const QString& host, std::uint16_t port, const QString& mount);
    ~MountListener();

    MountListener(const MountListener&) = delete;
    MountListener& operator=(const MountListener&) = delete;

    /// When the first body byte of the first connection that brought audio at or after `time`
    /// came.
    std::optional<SteadyClock::time_point> firstAudioSince(SteadyClock::time_point time) const;

    std::int64_t bodyBytes() const { return m_bodyBytes.load(); }

    /// CPU seconds of the listener's thread so far.
    double cpuSeconds();

private:
    void run();
    void listenOnce();

    const std::string m_request;
    const std::string m_host;
    const std::uint16_t m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_bodyBytes{0};
    bool m_receiving = false; // the thread's
    mutable std::mutex m_mutex;
    std::vector<SteadyClock::time_point> m_firstBytes; // m_mutex
    std::thread m_thread;
};

using Listeners = std::vector<std::unique_ptr<MountListener>>;

/// A listener for each of `mounts` on the server at `host`:`port`.
Listeners listen(const QString& host, std::uint16_t port, const QStringList& mounts);

/// CPU seconds of the listeners' threads so far.
double listenersCpuSeconds(const Listeners& listeners);

/// When every listener has had audio at or after `since`: the last of their first bytes.
std::optional<SteadyClock::time_point> audioEverywhere(const Listeners& listeners,
                                                       SteadyClock::time_point since);

/// Milliseconds from `since` to each listener's first audio after it (-1: none), and to the last
/// of them: "<prefix>_<codec>_ms" (the listeners in the codecs' order), "<prefix>_all_ms".
void reportArrivals(Figures& figures,
                    const std::string& prefix,
                    const Listeners& listeners,
                    SteadyClock::time_point since);

} // namespace zelvor::bench::broadcast
