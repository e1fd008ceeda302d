#pragma once

#include "support/manual_clock.h"
#include "ui/kit/animation.h"
#include "ui/kit/glide_clock.h"

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QEvent>

#include <chrono>

namespace zelvor::test {

/// Qt's animation clock and the glide clocks under a test's hand: while one lives, the windows
/// animate (the widget tests otherwise run with animations off) and their animations and glides
/// move only when runFor() says time has passed, frame by frame, never by a real timer. The glide
/// clocks it drives are those of the windows whose first glide comes while it lives.
///
/// Thread: main.
class ManualAnimationClock final : public QAnimationDriver
{
public:
    ManualAnimationClock() : m_wasEnabled(ui::Animations::enabled())
    {
        ui::Animations::setEnabled(true);
        ui::GlideClock::useClockForNewWindows(&glideTime());
        install();
    }

    ~ManualAnimationClock() override
    {
        uninstall();
        ui::GlideClock::useClockForNewWindows(nullptr);
        ui::Animations::setEnabled(m_wasEnabled);
    }

    ManualAnimationClock(const ManualAnimationClock&) = delete;
    ManualAnimationClock& operator=(const ManualAnimationClock&) = delete;

    /// Lets `by` pass in frames of at most `frame`, after the animations started since the last
    /// call have joined the clock (that takes a turn or two of the event loop).
    void runFor(std::chrono::milliseconds by,
                std::chrono::milliseconds frame = std::chrono::milliseconds(16))
    {
        settle();
        for (auto left = by; left.count() > 0; left -= frame) {
            if (isRunning()) {
                m_elapsed += std::min(left, frame).count();
                QAnimationDriver::advance();
            }
            glideTime().advance(std::min(left, frame));
            settle();
        }
    }

    qint64 elapsed() const override { return m_elapsed; }

protected:
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    /// The glide clocks' time: it lives as long as the program, as the windows whose glide clocks
    /// read it might.
    static ManualClock& glideTime()
    {
        static ManualClock time;
        return time;
    }

    /// What the event loop does between two frames, objects let go with deleteLater() included.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    bool m_wasEnabled;
    qint64 m_elapsed = 0;
};

} // namespace zelvor::test
