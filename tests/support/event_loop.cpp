/*
 * Drives the calling thread's Qt events for tests, either until a condition holds or for five
 * fixed rounds.
 */
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <thread>

namespace zelvor::test {

bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    // Asked again, so a condition met in the last round counts even when the deadline has passed.
    return done();
}

void processPendingEvents()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace zelvor::test
