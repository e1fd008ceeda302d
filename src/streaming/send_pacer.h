#pragma once

#include "common/clock.h"
#include "common/timer_queue.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QThread;

namespace zelvor::streaming {

/// Gives the clients of one network thread their turns to write, together. A client whose
/// chunks have started to flow asks for a turn instead of having the thread woken for each chunk
/// an encoder hands over; at each turn the pacer runs every client that asked, and a client asks
/// again only while chunks keep coming. However many destinations and encoders a broadcast has,
/// the network thread then wakes once per interval, and each connection gets one write per
/// interval.
///
/// Turns are timed on the clock given, so tests move them by hand.
///
/// Thread: lives on the network thread, where every function is called and every turn runs.
/// create() makes one there that is deleted there, whichever thread lets it go.
class SendPacer final : public QObject
{
    Q_OBJECT

public:
    /// What a chunk may wait for its turn: a tenth of a second on the way to listeners who buffer
    /// seconds. A turn costs about the same however little it writes (on a local server a quarter
    /// of a millisecond of CPU, most of it the system's own work per write), so fewer turns are
    /// what makes streaming cheap.
    static constexpr std::chrono::milliseconds kDefaultInterval{100};

    explicit SendPacer(common::Clock& clock,
                       std::chrono::milliseconds interval = kDefaultInterval,
                       QObject* parent = nullptr);
    ~SendPacer() override;
    SendPacer(const SendPacer&) = delete;
    SendPacer& operator=(const SendPacer&) = delete;

    /// A pacer living on `networkThread`, shared by the clients that live there.
    static std::shared_ptr<SendPacer> create(common::Clock& clock, QThread* networkThread);

    /// `turn` runs once, at the next turn: one interval after the turn before it, or after this
    /// request when no turn was due. A second request under the same key before the turn keeps
    /// the first.
    void requestTurn(const void* key, std::function<void()> turn);
    /// The key's turn, if one was asked for, does not run.
    void cancel(const void* key);

    std::chrono::milliseconds interval() const { return m_interval; }

private:
    void runTurn();

    const std::chrono::milliseconds m_interval;
    common::TimerQueue* m_timers; // child
    common::TimerQueue::TimerId m_nextTurn = common::TimerQueue::TimerId::none;
    std::vector<std::pair<const void*, std::function<void()>>> m_waiting;
    std::vector<std::pair<const void*, std::function<void()>>> m_running; // during a turn
};

} // namespace zelvor::streaming
