/*
 * Decides what becomes of a newcomer in one pass over the other connections, and only returns the
 * verdict. heldWithoutNeedSince() dates the moment from which a placed connection may be closed;
 * admit() keeps the earliest such moment while it counts places and waiters. Only after the pass
 * are the outcomes tried in order, with turning away as the last.
 */
#include "api/internal/connection_room.h"

#include <algorithm>
#include <optional>

namespace zelvor::api::internal {

namespace {

/// Since when the placed connection has held its place without need; none while it still may.
std::optional<std::chrono::steady_clock::time_point>
heldWithoutNeedSince(const ConnectionStanding& connection,
                     std::chrono::steady_clock::time_point now)
{
    switch (connection.stage) {
    case ConnectionStage::receiving: {
        const auto silentSince = std::max(connection.arrived, connection.lastByte);
        // A request that arrived at 0 ms and sent its last byte at 300 ms is due at 800 ms. With
        // its last byte at 1,800 ms it is due at 2,000 ms, because the head time caps the 2,300 ms
        // that silence alone would give.
        const auto due = std::min(connection.arrived + kHeadTime, silentSince + kIdleGrace);
        return now >= due ? std::optional(due) : std::nullopt;
    }
    case ConnectionStage::handling:
        return std::nullopt;
    case ConnectionStage::answering: {
        const auto due = connection.answered + kAnswerGrace;
        return now >= due ? std::optional(due) : std::nullopt;
    }
    }
    return std::nullopt;
}

} // namespace

Admission admit(const ConnectionStanding& newcomer,
                std::span<const ConnectionStanding> connections,
                RoomLimits limits,
                std::chrono::steady_clock::time_point now)
{
    const auto isWhole = [](const ConnectionStanding& connection) {
        return connection.stage != ConnectionStage::receiving;
    };
    int placed = 0;
    int waiting = 0; // of the newcomer's kind
    const ConnectionStanding* chosen = nullptr;
    std::chrono::steady_clock::time_point chosenSince;
    for (const ConnectionStanding& connection : connections) {
        if (!connection.placed) {
            // A waiter holds no place, so it is never a candidate for closing.
            waiting += isWhole(connection) == isWhole(newcomer) ? 1 : 0;
            continue;
        }
        ++placed;
        const auto since = heldWithoutNeedSince(connection, now);
        if (!since) {
            continue;
        }
        // The lower id breaks a tie, so the choice does not depend on the order of the span.
        const bool earlier = chosen == nullptr || *since < chosenSince ||
                             (*since == chosenSince && connection.id < chosen->id);
        if (earlier) {
            chosen = &connection;
            chosenSince = *since;
        }
    }
    if (placed < limits.places) {
        return {Admission::Kind::place, 0};
    }
    if (chosen != nullptr) {
        return {Admission::Kind::placeOf, chosen->id};
    }
    if (waiting < limits.waiting) {
        return {Admission::Kind::wait, 0};
    }
    return {Admission::Kind::turnAway, 0};
}

} // namespace zelvor::api::internal
