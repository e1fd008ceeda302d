/*
 * Checks how admit() decides about a newcomer when connections compete for places: it takes a free
 * place, takes the place of one held without need, waits, or is turned away. Small builders turn
 * ages such as "silent for 3 s" into time points before one fixed instant, and the table-driven
 * test passes that same instant as the current time. No real clock is read, so limits can be
 * probed to the millisecond. Each row gives the connections already there, the expected decision
 * and, where it matters, the kind of newcomer.
 */
#include "api/internal/connection_room.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace zelvor::api::internal {

// Lets a failed EXPECT_EQ show text such as "placeOf 2" in place of raw bytes. GoogleTest finds it
// by argument-dependent lookup, so it stands outside the anonymous namespace.
void PrintTo(const Admission& admission, std::ostream* out)
{
    // Indexed by the numeric value of the kind, so the names must follow the enumerators' order.
    static constexpr const char* kNames[] = {"place", "placeOf", "wait", "turnAway"};
    *out << kNames[int(admission.kind)];
    if (admission.kind == Admission::Kind::placeOf) {
        *out << ' ' << admission.closed;
    }
}

namespace {

using namespace std::chrono_literals;
using Kind = Admission::Kind;
using Stage = ConnectionStage;

const auto t0 = std::chrono::steady_clock::time_point() + 1h;

/// Newcomers: one whose request is still arriving, one whose whole request came with it.
const ConnectionStanding unfinished{0, Stage::receiving, true, t0, {}, t0};
const ConnectionStanding whole{0, Stage::handling, true, t0, {}, t0};

/// A placed connection receiving since `arrivedAgo`, silent since then or since its last byte.
ConnectionStanding receiving(std::uint64_t id,
                             std::chrono::milliseconds arrivedAgo,
                             std::optional<std::chrono::milliseconds> lastByteAgo = std::nullopt)
{
    return {id, Stage::receiving, true, t0 - arrivedAgo, {}, t0 - lastByteAgo.value_or(arrivedAgo)};
}

ConnectionStanding handling(std::uint64_t id, std::chrono::milliseconds arrivedAgo)
{
    return {id, Stage::handling, true, t0 - arrivedAgo, {}, {}};
}

ConnectionStanding answering(std::uint64_t id, std::chrono::milliseconds answeredAgo)
{
    // The request came 10 ms before its answer. So answering(1, kAnswerGrace - 1ms) arrived
    // kAnswerGrace + 9 ms ago and must still keep its place, which shows that the grace runs from
    // the answer and not from the arrival.
    return {id, Stage::answering, true, t0 - answeredAgo - 10ms, t0 - answeredAgo, {}};
}

ConnectionStanding waiting(std::uint64_t id, Stage stage = Stage::receiving)
{
    // The stage decides which waits it uses up: receiving counts against heads, handling and
    // answering count against whole requests.
    return {id, stage, false, t0 - 100ms, t0 - 50ms, t0 - 100ms};
}

TEST(ConnectionRoom, ANewcomerTakesAPlaceTheRoomOfAConnectionHeldWithoutNeedOrWaits)
{
    // In the row with kHeadTime + 100ms, connection 1 is 100 ms overdue; connection 2, silent for
    // 1 s, fell due earlier although it arrived later, and so goes first.
    const struct Case
    {
        const char* what;
        std::vector<ConnectionStanding> there;
        Admission expected;
        ConnectionStanding newcomer = unfinished;
    } cases[] = {
        {"a free place", {receiving(1, 10s)}, {Kind::place, 0}},
        {"nobody there", {}, {Kind::place, 0}},
        {"waiting connections take no place", {waiting(1), waiting(2)}, {Kind::place, 0}},
        {"a head silent for its grace makes room",
         {receiving(1, kIdleGrace), receiving(2, 100ms)},
         {Kind::placeOf, 1}},
        {"a head sending now and then keeps its place within its time",
         {receiving(1, kHeadTime - 1ms, 100ms), receiving(2, 100ms)},
         {Kind::wait, 0}},
        // The time counts from the arrival: a byte now and then does not make it young again.
        {"a head unfinished beyond its time makes room, however lately it sent",
         {receiving(1, kHeadTime, 0ms), receiving(2, 100ms)},
         {Kind::placeOf, 1}},
        // A client closed for room that comes straight back finds the one that took its place
        // young: it waits instead.
        {"a head that has just come keeps its place, however silent",
         {receiving(1, kIdleGrace - 1ms), receiving(2, 0ms)},
         {Kind::wait, 0}},
        {"of a silent head and one beyond its time, the one due first goes",
         {receiving(1, kHeadTime + 100ms, 0ms), receiving(2, 1s)},
         {Kind::placeOf, 2}},
        {"the head held longest goes first",
         {receiving(1, 3s), receiving(2, 5s), receiving(3, 4s)},
         {Kind::placeOf, 2}},
        {"among heads of one age the first to come goes",
         {receiving(7, 3s), receiving(4, 3s)},
         {Kind::placeOf, 4}},
        {"a request being handled never makes room, however old",
         {handling(1, 9s), handling(2, 9s)},
         {Kind::wait, 0}},
        {"an answer not taken within its grace makes room",
         {answering(1, kAnswerGrace), handling(2, 9s)},
         {Kind::placeOf, 1}},
        {"an answer under way within its grace keeps its place",
         {answering(1, kAnswerGrace - 1ms), handling(2, 9s)},
         {Kind::wait, 0}},
        {"the longest held without need goes, whatever its stage",
         {answering(1, kAnswerGrace + 1s), receiving(2, kHeadTime + 2s)},
         {Kind::placeOf, 2}},
        {"waiting connections never make room",
         {handling(1, 9s), handling(2, 9s), waiting(3)},
         {Kind::wait, 0}},
        {"every place needed and every wait for a head taken",
         {handling(1, 9s), receiving(2, 1s, 100ms), waiting(3), waiting(4)},
         {Kind::turnAway, 0}},
        {"a whole request waits beside heads that take every wait",
         {handling(1, 9s), receiving(2, 1s, 100ms), waiting(3), waiting(4)},
         {Kind::wait, 0},
         whole},
        {"every wait for a whole request taken",
         {handling(1, 9s),
          receiving(2, 1s, 100ms),
          waiting(3, Stage::handling),
          waiting(4, Stage::answering)},
         {Kind::turnAway, 0},
         whole},
        {"a head waits beside whole requests that take every wait for them",
         {handling(1, 9s),
          receiving(2, 1s, 100ms),
          waiting(3, Stage::handling),
          waiting(4, Stage::answering)},
         {Kind::wait, 0}},
        {"room is made rather than turning away",
         {handling(1, 9s), receiving(2, kHeadTime), waiting(3), waiting(4)},
         {Kind::placeOf, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With two places and two waits, two waiting heads turn away a third head but not a whole
        // request, because the two kinds are counted apart.
        EXPECT_EQ(admit(c.newcomer, c.there, {.places = 2, .waiting = 2}, t0), c.expected);
    }
}

} // namespace
} // namespace zelvor::api::internal
