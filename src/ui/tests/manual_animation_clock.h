#pragma once

#include "ui/kit/animation.h"

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QEvent>

#include <chrono>

namespace zelvor::test {

/// Qt's animation clock under a test's hand: while one lives, the windows animate (the widget
/// tests otherwise run with animations off) and their animations move only when runFor() says
/// time has passed, frame by frame, never by a real timer.
///
/// Thread: main.
class ManualAnimationClock final : public QAnimationDriver
{
public:
    ManualAnimationClock() : m_wasEnabled(ui::Animations::enabled())
    {
        ui::Animations::setEnabled(true);
        install();
    }

    ~ManualAnimationClock() override
    {
        uninstall();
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
