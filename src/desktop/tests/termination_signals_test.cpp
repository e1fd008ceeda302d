/*
 * Checks that a raised termination signal comes out of TerminationSignals as one Qt signal on the
 * application's thread, in the order raised, that a second object cannot install itself beside the
 * first, and that destruction puts the earlier handling back. Dispositions frames the test: it
 * sets the signals to ignored and reads them again after the inner scope has ended.
 */
#include "desktop/termination_signals.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <vector>

namespace zelvor::desktop {
namespace {

/// Sets the given disposition for the termination signals while it exists, and puts back what
/// was there before.
class Dispositions final
{
public:
    explicit Dispositions(void (*handler)(int))
    {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // The index pairs a signal with its saved action, and the destructor relies on the same
        // order.
        for (std::size_t i = 0; i < TerminationSignals::kSignals.size(); ++i) {
            ::sigaction(TerminationSignals::kSignals[i], &action, &m_before[i]);
        }
    }
    ~Dispositions()
    {
        for (std::size_t i = 0; i < TerminationSignals::kSignals.size(); ++i) {
            ::sigaction(TerminationSignals::kSignals[i], &m_before[i], nullptr);
        }
    }
    // A copy would put the saved actions back a second time.
    Dispositions(const Dispositions&) = delete;
    Dispositions& operator=(const Dispositions&) = delete;

    static void (*current(int signalNumber))(int)
    {
        // With no new action given, sigaction() only reports the present one.
        struct sigaction action = {};
        ::sigaction(signalNumber, nullptr, &action);
        return action.sa_handler;
    }

private:
    std::array<struct sigaction, TerminationSignals::kSignals.size()> m_before = {};
};

TEST(TerminationSignals, EachSignalArrivesOnceOnTheMainThreadAndTheEarlierHandlingIsRestored)
{
    // Ignored before: should a signal slip past the object under test, the test goes on.
    const Dispositions ignored(SIG_IGN);
    {
        TerminationSignals handlers;
        ASSERT_TRUE(handlers.isInstalled());
        // Made while the first is installed; the raises below show that the first goes on
        // receiving.
        TerminationSignals second;
        EXPECT_FALSE(second.isInstalled());

        std::vector<int> received;
        bool onMainThread = true;
        QObject::connect(&handlers, &TerminationSignals::terminationRequested, [&](int number) {
            received.push_back(number);
            onMainThread =
                onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        ASSERT_EQ(std::raise(SIGTERM), 0);
        EXPECT_TRUE(test::processEventsUntil([&] { return !received.empty(); }));
        // One more round of events, so that a second delivery of the same signal would show.
        test::processPendingEvents();
        EXPECT_EQ(received, std::vector<int>{SIGTERM});

        // Both are raised before the event loop turns again, so neither may be lost or merged with
        // the other.
        ASSERT_EQ(std::raise(SIGINT), 0);
        ASSERT_EQ(std::raise(SIGHUP), 0);
        EXPECT_TRUE(test::processEventsUntil([&] { return received.size() == 3; }));
        test::processPendingEvents();
        EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
        EXPECT_TRUE(onMainThread);
    }
    for (const int number : TerminationSignals::kSignals) {
        EXPECT_EQ(Dispositions::current(number), SIG_IGN) << number;
    }
}

} // namespace
} // namespace zelvor::desktop
