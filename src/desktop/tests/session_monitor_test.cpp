/*
 * Feeds property changes straight into LogindSessionMonitor on a connection without a bus and
 * compares the signals that come out. One monitor lives through the whole table, so a row's result
 * depends on the activity left by the rows before it.
 */
#include "desktop/session_monitor.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QDBusVariant>

#include <gtest/gtest.h>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;

const QString kSession = u"org.freedesktop.login1.Session"_s;

TEST(LogindSessionMonitor, ReportsEachChangeOfTheSessionsActivity)
{
    // Created before the monitor so that lines logged during its construction are captured too.
    const test::LogCapture log;
    LogindSessionMonitor monitor(QDBusConnection(u"zelvor-test-no-bus"_s));
    QStringList emitted;
    QObject::connect(&monitor, &SessionMonitor::resignedActive, [&] { emitted << u"resigned"_s; });
    QObject::connect(&monitor, &SessionMonitor::becameActive, [&] { emitted << u"became"_s; });

    struct Step
    {
        const char* what;
        QString interface;
        QVariantMap changed;
        QStringList invalidated;
        QString expected; // empty: nothing emitted
    };
    // Activity counts as true at the start: true emits nothing, the first false gives "resigned",
    // the second nothing. The rows up to the wrapped value leave it inactive, so the other
    // interface's true must not give "became".
    const Step steps[] = {
        {"still active", kSession, {{u"Active"_s, true}}, {}, {}},
        {"switched away", kSession, {{u"Active"_s, false}}, {}, u"resigned"_s},
        {"again inactive", kSession, {{u"Active"_s, false}, {u"State"_s, u"online"_s}}, {}, {}},
        {"another interface", u"org.freedesktop.login1.User"_s, {{u"Active"_s, true}}, {}, {}},
        {"another property", kSession, {{u"State"_s, u"active"_s}}, {}, {}},
        {"not a boolean", kSession, {{u"Active"_s, u"yes"_s}}, {}, {}},
        {"only said to be stale", kSession, {}, {u"Active"_s}, {}},
        {"back, wrapped",
         kSession,
         {{u"Active"_s, QVariant::fromValue(QDBusVariant(true))}},
         {},
         u"became"_s},
        {"away once more", kSession, {{u"Active"_s, false}}, {}, u"resigned"_s},
    };
    for (const Step& step : steps) {
        emitted.clear();
        monitor.sessionPropertiesChanged(step.interface, step.changed, step.invalidated);
        // Lets queued work run now, so a surplus signal is charged to this step and not cleared by
        // the next.
        test::processPendingEvents();
        EXPECT_EQ(emitted, step.expected.isEmpty() ? QStringList{} : QStringList{step.expected})
            << step.what;
    }

    EXPECT_TRUE(monitor.sessionPath().isEmpty());
    // One line in all, although nine changes were delivered.
    EXPECT_EQ(log.lines().filter(u"not followed"_s).size(), 1)
        << log.lines().join(u'\n').toStdString();
}

} // namespace
} // namespace zelvor::desktop
