/*
 * Turns the statuses of several destinations into one overall status, and keeps two small clocks
 * beside it: connected time and a reconnect countdown. The clocks never read the time themselves;
 * the caller passes `now` to each call that needs it, and an empty optional means that no interval
 * or countdown is running. Both take steady-clock points, so a change of the system's wall clock
 * does not disturb them.
 */
#include "broadcast/internal/connection_tracker.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace zelvor::broadcast::internal {

using namespace Qt::StringLiterals;
using Kind = model::ConnectionStatus::Kind;

model::ConnectionStatus overallStatus(const QList<model::ConnectionStatus>& destinations)
{
    const auto any = [&destinations](Kind kind) {
        return std::find_if(destinations.begin(),
                            destinations.end(),
                            [kind](const model::ConnectionStatus& s) { return s.kind == kind; });
    };
    if (any(Kind::connected) != destinations.end()) {
        return model::ConnectionStatus::connected();
    }
    if (any(Kind::connecting) != destinations.end()) {
        return model::ConnectionStatus::connecting();
    }
    if (const auto reconnecting = any(Kind::reconnecting); reconnecting != destinations.end()) {
        return *reconnecting;
    }
    // `all_of` is true for an empty list, so the emptiness test is what makes no destinations come
    // out as disconnected and not as failed.
    const bool allFailed =
        !destinations.isEmpty() &&
        std::all_of(destinations.begin(), destinations.end(), [](const model::ConnectionStatus& s) {
            return s.kind == Kind::error;
        });
    return allFailed ? model::ConnectionStatus::error(u"All servers failed"_s)
                     : model::ConnectionStatus::disconnected();
}

void ConnectedTime::update(bool overallConnected, TimePoint now)
{
    if (overallConnected && !m_openedAt) {
        m_openedAt = now;
    } else if (!overallConnected && m_openedAt) {
        // Only a finished interval is added here; `seconds()` adds the open one on the fly, so
        // nothing is counted twice.
        m_closedSeconds += std::chrono::duration<double>(now - *m_openedAt).count();
        m_openedAt.reset();
    }
}

double ConnectedTime::seconds(TimePoint now) const
{
    return m_closedSeconds +
           (m_openedAt ? std::chrono::duration<double>(now - *m_openedAt).count() : 0.0);
}

void ConnectedTime::reset()
{
    m_closedSeconds = 0.0;
    m_openedAt.reset();
}

int ReconnectCountdown::start(double intervalSeconds, TimePoint now)
{
    m_due = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(intervalSeconds));
    return static_cast<int>(std::ceil(intervalSeconds));
}

int ReconnectCountdown::tick(TimePoint now)
{
    if (!m_due) {
        return 0;
    }
    // With 2.1 s left this gives 3, and with 0.3 s left it still gives 1; the countdown clears
    // itself once the due time is reached or passed.
    const int left =
        static_cast<int>(std::ceil(std::chrono::duration<double>(*m_due - now).count()));
    if (left < 1) {
        m_due.reset();
        return 0;
    }
    return left;
}

} // namespace zelvor::broadcast::internal
