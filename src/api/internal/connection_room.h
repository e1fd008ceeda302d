#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace zelvor::api::internal {

/// How far a connection of the control API has come.
enum class ConnectionStage
{
    receiving, ///< its request is still arriving
    handling,  ///< its whole request is with its route
    answering, ///< its answer is on its way
};

/// A connection as the choice of room sees it.
struct ConnectionStanding
{
    std::uint64_t id = 0;
    ConnectionStage stage = ConnectionStage::receiving;
    /// Holds one of the places; otherwise it waits beside them for its request to arrive.
    bool placed = true;
    /// When it arrived.
    std::chrono::steady_clock::time_point arrived;
    /// While answering: when its answer was handed over.
    std::chrono::steady_clock::time_point answered;
    /// While receiving: when the last byte of its request came (its arrival, when later).
    std::chrono::steady_clock::time_point lastByte;
};

/// What becomes of a connection that has just arrived.
struct Admission
{
    enum class Kind
    {
        place,    ///< takes a free place
        placeOf,  ///< takes the place of `closed`, which is closed for it
        wait,     ///< waits beside the places: for its answer, or for at most kWaitTime for its
                  ///< whole request
        turnAway, ///< answered 503 at once
    };

    Kind kind = Kind::place;
    std::uint64_t closed = 0; ///< with placeOf: the connection that makes room

    friend bool operator==(const Admission&, const Admission&) = default;
};

/// How many connections are served at once, and how many more may wait beside them: as many
/// with their whole request as `waiting`, and as many still receiving it.
struct RoomLimits
{
    int places = 0;
    int waiting = 0;
};

/// The time a request's head takes to arrive at most, from the connection's arrival: a
/// connection whose request is still unfinished after it holds its place without need.
inline constexpr std::chrono::milliseconds kHeadTime{2'000};
/// A request that has been silent this long (no byte since, or since its arrival) no longer
/// keeps its place either.
inline constexpr std::chrono::milliseconds kIdleGrace{500};
/// An answer its peer has not taken within this time (the system holds only part of a large
/// one) no longer keeps its place.
inline constexpr std::chrono::milliseconds kAnswerGrace{2'000};
/// A connection that waits beside the places has this long for its whole request; a caller that
/// sends its request at once is answered so, however the places are held.
inline constexpr std::chrono::milliseconds kWaitTime{1'000};

/// The choice of room for a connection that has just arrived (`newcomer`: receiving, or
/// handling when its whole request came with it), or for a waiting one whose request has just
/// come whole (then handling), given the other connections there and the time now:
///
/// - a free place is taken;
/// - otherwise the newcomer takes the place of the placed connection that has held it without
///   need the longest: a request unfinished kHeadTime after its arrival (a byte now and then
///   does not make it young again) or silent for kIdleGrace, or an answer not taken within
///   kAnswerGrace of being handed over. A request being handled is never closed for room, nor
///   one that arrived less than kIdleGrace ago, so a client closed for room that comes straight
///   back never pushes out the one that took its place; among equals, the one that came first
///   goes;
/// - otherwise it waits beside the places while fewer than `limits.waiting` of its kind wait:
///   whole requests (being handled or answered) and unfinished ones are counted apart, so that
///   connections that only hold a wait never keep out a caller whose request has come whole;
/// - otherwise it is turned away.
///
/// Thread: any (a pure function).
Admission admit(const ConnectionStanding& newcomer,
                std::span<const ConnectionStanding> connections,
                RoomLimits limits,
                std::chrono::steady_clock::time_point now);

} // namespace zelvor::api::internal
