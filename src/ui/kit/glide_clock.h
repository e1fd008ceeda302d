#pragma once

#include "common/clock.h"
#include "common/timer_queue.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace zelvor::ui {

class GlideDriver;

/// The one clock of a window's meter glides. It wakes only when a glide has a step due, with one
/// timer for every glide of the window, instead of on each frame of Qt's animation clock: a short
/// glide needs only a few pictures to read as motion. A step is due once kStepInterval has passed
/// since the glide's step before, and at the glide's end. Glides that started together step
/// together, in one wake-up and so one repaint of the window: a step coming due within kTogether
/// of a wake-up is taken with it (a glide's end so taken lands on its end all the same).
///
/// Each window gets its clock on its first glide (of()); while nothing glides, it sleeps.
///
/// Thread: main.
class GlideClock final : public QObject
{
    Q_OBJECT
public:
    /// The least time between two steps of a glide.
    static constexpr std::chrono::milliseconds kStepInterval{25};
    /// How much sooner than due a step may be taken with another one's wake-up.
    static constexpr std::chrono::milliseconds kTogether{2};

    /// The clock of `window`'s glides, measured on `clock` (which outlives it); a child of
    /// `window`.
    GlideClock(common::Clock& clock, QWidget& window);
    ~GlideClock() override;

    GlideClock(const GlideClock&) = delete;
    GlideClock& operator=(const GlideClock&) = delete;

    /// The clock of the window `widget` is in, made (on the clock set by useClockForNewWindows())
    /// when that window has none yet.
    static GlideClock& of(QWidget& widget);
    /// The time the clocks made by of() from now on read: `clock` (which outlives them), or the
    /// system's with nullptr.
    static void useClockForNewWindows(common::Clock* clock);

    /// Steps `glide` from now on until its end: its first step comes kStepInterval from now.
    void run(GlideDriver& glide);
    /// Steps `glide` no more.
    void remove(GlideDriver& glide);
    /// Takes every step that has come due, as a wake-up of its own would, on a wake-up of the
    /// window that came anyway.
    void takeDueSteps();

    std::chrono::steady_clock::time_point now() const { return m_timers.clock().steadyNow(); }
    /// Whether a glide is running, so that the clock will wake.
    bool isRunning() const { return !m_glides.empty(); }
    /// How many times it has woken to step its glides.
    std::uint64_t wakeUps() const { return m_wakeUps; }

private:
    void wake();
    /// Takes the step of every glide due by `by`.
    void stepDue(std::chrono::steady_clock::time_point by);
    /// Sets the one timer for the earliest step due, or none.
    void arm();

    common::TimerQueue m_timers;
    common::TimerQueue::TimerId m_timer = common::TimerQueue::TimerId::none;
    std::chrono::steady_clock::time_point m_armedFor;
    std::vector<GlideDriver*> m_glides;
    std::uint64_t m_wakeUps = 0;
};

/// Steps a glide kept by a view model (anything with an advance(seconds)) on its window's
/// GlideClock: glide() starts it for the glide's time, and each step hands `step` the seconds
/// since the step before, the last one exactly what is left of the glide's time. A new glide()
/// restarts it. With animations off, or while the widget it belongs to is not on screen, glide()
/// hands over the whole time at once and the clock never wakes for it.
///
/// A glide's steps after its first may be let wait (letStepsWait()) for a wake-up of the window
/// that comes anyway, such as a meter's next reading: the step is then drawn a little later than
/// due, not moved along the glide, so the glide shows the same positions as before, 25 ms apart
/// in its own time (but after a wake-up later than the glide may fall behind).
///
/// Thread: main.
class GlideDriver final : public QObject
{
    Q_OBJECT
public:
    /// `widget` is the one that draws the glide; it owns the driver.
    GlideDriver(std::function<void(double seconds)> step, QWidget* widget);
    ~GlideDriver() override;

    GlideDriver(const GlideDriver&) = delete;
    GlideDriver& operator=(const GlideDriver&) = delete;

    /// Runs for `seconds` from now (and from the picture shown now).
    void glide(double seconds);
    bool isGliding() const { return m_clock != nullptr; }

    /// From now on, each step of a glide after its first may wait up to `late` past its due time
    /// for another wake-up to take it (takeWaitingStep(), or any wake-up of the window's clock).
    /// One not taken by then wakes the clock at `late`, and the rest of the glide follows that
    /// much later. Every step hands over exactly the glide's time from the step before to its
    /// own: a step taken late or early moves the glide as one taken on time would, but for a
    /// wake-up that comes later than the glide may fall behind (a busy event loop), whose step
    /// moves the glide on to `late` behind: a glide is shown at most `late` behind. Zero (the
    /// default): no step waits.
    void letStepsWait(std::chrono::milliseconds late);
    /// Takes the steps that have come due and wait, on a wake-up that came anyway: its own and
    /// those of every other glide of its window. One meter's reading so draws the waiting steps of
    /// the window's other meters too, also those whose figures did not change with it (loudness
    /// changes every 100 ms, between readings 67 ms apart), instead of each waking for its own.
    void takeWaitingStep();

private:
    friend class GlideClock;

    /// When its next step is due.
    std::chrono::steady_clock::time_point nextStep() const;
    /// When the clock must wake for its next step at the latest: when it is due, or later by what
    /// the step may still wait.
    std::chrono::steady_clock::time_point wakeFor() const;
    /// Takes the step due at `now`; false when that was its last.
    bool stepAt(std::chrono::steady_clock::time_point now);
    /// The clock of the window it is in now.
    GlideClock& clock();

    std::function<void(double)> m_step;
    QWidget* m_widget;
    QPointer<GlideClock> m_clock;   // the clock running it; none while it does not glide
    QPointer<GlideClock> m_windows; // its window's clock, once looked up
    std::chrono::steady_clock::time_point m_last;
    std::chrono::steady_clock::time_point m_end;
    std::chrono::steady_clock::duration m_mayWait{};
    /// How far behind its own time the running glide is shown, and whether it took its first
    /// step.
    std::chrono::steady_clock::duration m_behind{};
    bool m_stepped = false;
};

} // namespace zelvor::ui
