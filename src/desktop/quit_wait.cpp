/*
 * Runs a callback once two independent conditions are each met or timed out. start() and every
 * later wake-up, by timer or by the keyring's signal, go through check(), which either finishes or
 * sets one new timer.
 */
#include "desktop/quit_wait.h"

#include "common/clock.h"
#include "common/keyring_session.h"

#include <algorithm>
#include <utility>

namespace zelvor::desktop {

QuitWait::QuitWait(common::Clock& clock,
                   common::KeyringSession& keyring,
                   std::function<bool()> broadcastEnded,
                   QObject* parent)
    : QObject(parent), m_timers(clock, this), m_keyring(keyring),
      m_broadcastEnded(std::move(broadcastEnded))
{
    connect(&m_keyring, &common::KeyringSession::becameIdle, this, &QuitWait::check);
}

void QuitWait::start(std::function<void()> done)
{
    m_done = std::move(done);
    m_started = m_timers.clock().steadyNow();
    check();
}

void QuitWait::check()
{
    // The keyring's signal can come before start() or after the end; an empty m_done marks both.
    if (!m_done) {
        return;
    }
    m_timers.stop(m_next);
    const auto waited = m_timers.clock().steadyNow() - m_started;
    const bool broadcastDone = waited >= kBroadcastEndBound || m_broadcastEnded();
    const bool keyringDone = waited >= kKeyringBound || !m_keyring.hasOutstandingJobs();
    if (broadcastDone && keyringDone) {
        // Emptied before the call, so a check() from within the callback does not call it again.
        std::exchange(m_done, {})();
        return;
    }
    auto next = std::chrono::steady_clock::duration::max();
    if (!broadcastDone) {
        next = std::min<std::chrono::steady_clock::duration>(kPollInterval,
                                                             kBroadcastEndBound - waited);
    }
    if (!keyringDone) {
        // At 1,990 ms with both outstanding, the 50 ms poll is shortened to 10 ms, the rest of the
        // keyring's bound.
        next = std::min<std::chrono::steady_clock::duration>(next, kKeyringBound - waited);
    }
    m_next = m_timers.start(next, [this] { check(); });
}

} // namespace zelvor::desktop
