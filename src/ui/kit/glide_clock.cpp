#include "ui/kit/glide_clock.h"

#include "ui/kit/animation.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

common::Clock* g_clockForNewWindows = nullptr;

common::Clock& clockForNewWindows()
{
    static common::SystemClock system;
    return g_clockForNewWindows != nullptr ? *g_clockForNewWindows : system;
}

double secondsBetween(SteadyTime from, SteadyTime to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

GlideClock::GlideClock(common::Clock& clock, QWidget& window)
    : QObject(&window), m_timers(clock, this)
{}

GlideClock::~GlideClock()
{
    for (GlideDriver* glide : m_glides) {
        glide->m_clock = nullptr;
    }
}

GlideClock& GlideClock::of(QWidget& widget)
{
    QWidget* window = widget.window();
    auto* clock = window->findChild<GlideClock*>(QString(), Qt::FindDirectChildrenOnly);
    return clock != nullptr ? *clock : *new GlideClock(clockForNewWindows(), *window);
}

void GlideClock::useClockForNewWindows(common::Clock* clock)
{
    g_clockForNewWindows = clock;
}

void GlideClock::run(GlideDriver& glide)
{
    if (std::find(m_glides.begin(), m_glides.end(), &glide) == m_glides.end()) {
        m_glides.push_back(&glide);
    }
    glide.m_clock = this;
    arm();
}

void GlideClock::remove(GlideDriver& glide)
{
    std::erase(m_glides, &glide);
    glide.m_clock = nullptr;
    arm();
}

void GlideClock::wake()
{
    m_timer = common::TimerQueue::TimerId::none;
    ++m_wakeUps;
    stepDue(now() + kTogether);
}

void GlideClock::takeDueSteps()
{
    stepDue(now());
}

void GlideClock::stepDue(SteadyTime by)
{
    const SteadyTime now = this->now();
    // A step may repaint, never start or end another glide; still, step a copy.
    const std::vector<GlideDriver*> glides = m_glides;
    for (GlideDriver* glide : glides) {
        if (glide->nextStep() <= by && !glide->stepAt(now)) {
            std::erase(m_glides, glide);
            glide->m_clock = nullptr;
        }
    }
    arm();
}

void GlideClock::arm()
{
    if (m_glides.empty()) {
        m_timers.stop(m_timer);
        m_timer = common::TimerQueue::TimerId::none;
        return;
    }
    SteadyTime due = SteadyTime::max();
    for (const GlideDriver* glide : m_glides) {
        due = std::min(due, glide->wakeFor());
    }
    if (m_timers.isActive(m_timer) && due == m_armedFor) {
        return;
    }
    m_timers.stop(m_timer);
    m_armedFor = due;
    m_timer = m_timers.start(due - now(), [this] { wake(); });
}

GlideDriver::GlideDriver(std::function<void(double)> step, QWidget* widget)
    : QObject(widget), m_step(std::move(step)), m_widget(widget)
{}

GlideDriver::~GlideDriver()
{
    if (m_clock) {
        m_clock->remove(*this);
    }
}

void GlideDriver::glide(double seconds)
{
    const auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, seconds)));
    // Nobody sees a glide on a widget off the screen: no steps for it.
    if (!Animations::enabled() || duration.count() == 0 || !isOnScreen(*m_widget)) {
        if (m_clock) {
            m_clock->remove(*this);
        }
        m_step(seconds);
        return;
    }
    GlideClock& clock = this->clock();
    if (m_clock && m_clock != &clock) {
        m_clock->remove(*this);
    }
    m_last = clock.now();
    m_end = m_last + duration;
    m_behind = {};
    m_stepped = false;
    clock.run(*this);
}

void GlideDriver::letStepsWait(std::chrono::milliseconds late)
{
    m_mayWait = std::max(late, std::chrono::milliseconds(0));
}

void GlideDriver::takeWaitingStep()
{
    if (m_clock) {
        m_clock->takeDueSteps();
    }
}

GlideClock& GlideDriver::clock()
{
    if (!m_windows || m_windows->parent() != m_widget->window()) {
        m_windows = &GlideClock::of(*m_widget);
    }
    return *m_windows;
}

SteadyTime GlideDriver::nextStep() const
{
    return std::min(m_last + GlideClock::kStepInterval, m_end);
}

SteadyTime GlideDriver::wakeFor() const
{
    return m_stepped && m_behind < m_mayWait ? nextStep() + (m_mayWait - m_behind) : nextStep();
}

bool GlideDriver::stepAt(SteadyTime now)
{
    if (m_mayWait.count() > 0) {
        // The step shows the glide where it stands at its due time, whenever it is taken: the
        // rest of the glide follows as much later as this step comes, as long as the glide is
        // then no more than m_mayWait behind. A wake-up later than that (an event loop kept busy)
        // moves the glide on to where it stands now, that far behind.
        using Duration = std::chrono::steady_clock::duration;
        const Duration late = std::max(now - nextStep(), Duration::zero());
        const Duration shift = std::min(late, std::max(m_mayWait - m_behind, Duration::zero()));
        m_behind += shift;
        m_last += shift;
        m_end += shift;
        m_stepped = true;
        const SteadyTime to = std::min(std::max(nextStep(), now), m_end);
        const bool last = to == m_end;
        const double seconds = secondsBetween(m_last, to);
        m_last = to;
        m_step(seconds);
        return !last;
    }
    // The last step hands over what is left of the glide's time, so that it ends where it should
    // whether its wake-up came a little early or late.
    const bool last = now + GlideClock::kTogether >= m_end;
    const SteadyTime to = last ? m_end : now;
    const double seconds = secondsBetween(m_last, to);
    m_last = to;
    m_step(seconds);
    return !last;
}

} // namespace zelvor::ui
