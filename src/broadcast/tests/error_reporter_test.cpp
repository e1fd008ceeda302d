// The error banner and the event list on a manual clock: how long each severity stays, that the
// newest message decides, dismissal, the bound of the list and the log line.

#include "broadcast/error_reporter.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace zelvor::broadcast {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Severity = BroadcasterErrorSeverity;

// One surfaceError() call in a scripted run. `at` counts from the start of the case, and the
// reports of a case stand in rising order because the clock is moved on by differences.
struct Report
{
    std::chrono::seconds at;
    Severity severity;
    const char* message;
};

// A script and the state expected at its end. The loop plays all reports first, then the dismissal
// if there is one, then looks, so dismissAt must not lie before the last report nor lookAt before
// either.
struct BannerCase
{
    const char* name;
    std::vector<Report> reports;
    std::optional<std::chrono::seconds> dismissAt; // dismissError() at that time
    std::chrono::seconds lookAt;
    // Empty means the banner is gone. The severity is compared even then, since it outlives the
    // message it came with.
    std::optional<const char*> shown; // lastError at lookAt
    Severity severity;                // lastErrorSeverity at lookAt
};

TEST(ErrorReporter, TheNewestMessageDecidesHowLongTheBannerStays)
{
    // The pairs 4 s/5 s and 9 s/10 s pin the exact moment of clearing. In the restart cases the
    // error of 0 s would have cleared at 10 s, but the warning of 8 s sets a new end at 13 s: "w"
    // is still there at 12 s and gone at 13 s.
    const BannerCase cases[] = {
        {"warning shown before 5 s",
         {{0s, Severity::warning, "w"}},
         {},
         4s,
         "w",
         Severity::warning},
        {"warning gone at 5 s", {{0s, Severity::warning, "w"}}, {}, 5s, {}, Severity::warning},
        {"error shown before 10 s", {{0s, Severity::error, "e"}}, {}, 9s, "e", Severity::error},
        {"error gone at 10 s", {{0s, Severity::error, "e"}}, {}, 10s, {}, Severity::error},
        {"critical stays", {{0s, Severity::critical, "c"}}, {}, 3600s, "c", Severity::critical},
        {"a new message restarts the clock",
         {{0s, Severity::error, "e"}, {8s, Severity::warning, "w"}},
         {},
         12s,
         "w",
         Severity::warning},
        {"and clears 5 s after it",
         {{0s, Severity::error, "e"}, {8s, Severity::warning, "w"}},
         {},
         13s,
         {},
         Severity::warning},
        {"a warning after a critical clears after 5 s",
         {{0s, Severity::critical, "c"}, {1s, Severity::warning, "w"}},
         {},
         6s,
         {},
         Severity::warning},
        {"a critical after a warning cancels its timer",
         {{0s, Severity::warning, "w"}, {1s, Severity::critical, "c"}},
         {},
         60s,
         "c",
         Severity::critical},
        {"dismissed at once, severity kept",
         {{0s, Severity::critical, "c"}},
         2s,
         3s,
         {},
         Severity::critical},
    };
    for (const BannerCase& c : cases) {
        // Each case gets its own clock and reporter, so no timer or event carries over. The clock
        // is declared first and so outlives the reporter that uses it.
        test::ManualClock clock;
        ErrorReporter reporter(clock);
        std::chrono::seconds now{0};
        // Takes a time since the start of the case and advances by the difference: reports at 0 s
        // and 8 s with a look at 13 s advance by 0, 8 and 5. Pending events run before the next
        // step touches the reporter.
        const auto moveTo = [&](std::chrono::seconds t) {
            clock.advance(t - now);
            test::processPendingEvents();
            now = t;
        };
        for (const Report& r : c.reports) {
            moveTo(r.at);
            reporter.surfaceError(QString::fromLatin1(r.message), r.severity, u"Broadcaster"_s);
        }
        if (c.dismissAt) {
            moveTo(*c.dismissAt);
            reporter.dismissError();
            // No timed clearing may be left waiting once the user has dismissed the message.
            EXPECT_FALSE(reporter.isDismissPending()) << c.name;
        }
        moveTo(c.lookAt);
        const std::optional<QString> expected =
            c.shown ? std::optional(QString::fromLatin1(*c.shown)) : std::nullopt;
        EXPECT_EQ(reporter.lastError(), expected) << c.name;
        EXPECT_EQ(reporter.lastErrorSeverity(), c.severity) << c.name;
        // The list is independent of the banner: clearing or dismissing a message removes no
        // event.
        EXPECT_EQ(reporter.errorEvents().size(), c.reports.size()) << c.name;
    }
}

TEST(ErrorReporter, KeepsTheNewestFiftyEventsUnmergedAndLogsEach)
{
    test::ManualClock clock;
    ErrorReporter reporter(clock);
    QSignalSpy eventsChanged(&reporter, &ErrorReporter::errorEventsChanged);
    QSignalSpy severityChanged(&reporter, &ErrorReporter::lastErrorSeverityChanged);
    test::LogCapture log;

    // One report more than the bound, all with the same text: merging repeats would leave 1 event
    // instead of 50.
    for (int i = 1; i <= 51; ++i) {
        reporter.surfaceError(u"same"_s, Severity::error, u"Connection"_s);
    }
    EXPECT_EQ(reporter.errorEvents().size(), 50);
    // The 51st report is signalled too, although the size stays at 50.
    EXPECT_EQ(eventsChanged.count(), 51);
    EXPECT_EQ(severityChanged.count(), 0) << "error is the initial severity";
    EXPECT_NE(reporter.errorEvents().front().id, reporter.errorEvents().back().id);
    EXPECT_EQ(reporter.errorEvents().back().source, u"Connection"_s);
    EXPECT_TRUE(log.contains(u"[Connection] error — same"_s));

    // From error to warning is one change, from warning to warning none, so both reports together
    // give one signal.
    reporter.surfaceError(u"first"_s, Severity::warning, u"Network"_s);
    reporter.surfaceError(u"second"_s, Severity::warning, u"Network"_s);
    EXPECT_EQ(severityChanged.count(), 1) << "told only when the severity changes";
    EXPECT_EQ(reporter.errorEvents().back().message, u"second"_s);
    // Nothing advances the clock in this test, so the time read here is still that of the report.
    EXPECT_EQ(reporter.errorEvents().back().timestamp, clock.wallNow());
}

TEST(ErrorReporter, DismissingNothingChangesNothingAndALateTimerFindsNoReporter)
{
    test::ManualClock clock;
    {
        ErrorReporter reporter(clock);
        QSignalSpy errorChanged(&reporter, &ErrorReporter::lastErrorChanged);
        reporter.dismissError();
        EXPECT_EQ(errorChanged.count(), 0);
        // This warning would clear after 5 s, but the scope ends and destroys the reporter before
        // the clock moves.
        reporter.surfaceError(u"going"_s, Severity::warning, u"System"_s);
    }
    // 10 s is well past the warning's end, so a callback that had survived would be due now and
    // would reach a destroyed object.
    clock.advance(10s);
    test::processPendingEvents(); // the reporter and its timer are gone: nothing runs
}

} // namespace
} // namespace zelvor::broadcast
