/*
 * Holds the values of the schedule form, turns them into a broadcast schedule and words both the
 * form and the armed schedule for display. The setters copy the form, change one value and go
 * through changeForm(), which signals real changes. The armed schedule is read from
 * BroadcasterState whenever it is needed, and its change signal leads to followSchedule(), which
 * decides whether the form is coming back into view and needs start times from the present.
 */
#include "ui/view_models/schedule_view_model.h"

#include "broadcast/broadcaster_state.h"
#include "ui/view_models/view_format.h"

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace schedule_panel {

std::int64_t steppedMinutes(std::int64_t minutes, int steps)
{
    // Widening before the multiplication keeps a large step count from overflowing int. From 10,
    // one step down would give -5 and is held at 1; the next step up then gives 16.
    const std::int64_t stepped = minutes + std::int64_t{steps} * kStepMinutes;
    return std::clamp(stepped, kMinimumMinutes, kMaximumMinutes);
}

} // namespace schedule_panel

namespace {

constexpr double kSecondsPerMinute = 60.0;

/// Whole minutes of a duration in seconds, truncated; what is negative counts as 0, as the
/// controller stops such a broadcast at once.
std::int64_t wholeMinutes(double seconds)
{
    return std::max<std::int64_t>(format::wholeSeconds(seconds / kSecondsPerMinute), 0);
}

} // namespace

namespace schedule_panel {

QDateTime wholeMinute(const QDateTime& time)
{
    const QTime clock = time.time();
    QDateTime whole = time;
    whole.setTime(QTime(clock.hour(), clock.minute()));
    return whole;
}

QDateTime earliestStart(const QDateTime& now)
{
    const QDateTime whole = wholeMinute(now);
    constexpr qint64 kMinute = 60;
    // addSecs() carries into the next hour or day: 23:59:30 gives 00:00 of the following day,
    // while 10:15 exactly stays 10:15.
    return whole < now ? whole.addSecs(kMinute) : whole;
}

} // namespace schedule_panel

model::ScheduledBroadcast scheduleFromForm(const ScheduleForm& form)
{
    // The form counts minutes and the schedule seconds, so 90 becomes 5400.0. With the auto-stop
    // off, the minutes stay in the form and are not handed on.
    const std::optional<double> duration =
        form.hasDuration
            ? std::optional(static_cast<double>(form.durationMinutes) * kSecondsPerMinute)
            : std::nullopt;
    return model::ScheduledBroadcast(
        schedule_panel::wholeMinute(form.startTime), duration, form.isRecurring, true);
}

SchedulePresentation presentSchedule(const ScheduleInputs& in, const QLocale& locale)
{
    SchedulePresentation out;
    if (const auto& scheduled = in.scheduled) {
        out.showsSummary = true;
        out.startText = u"Start: "_s + format::longDate(scheduled->startTime, locale) + u" at "_s +
                        format::shortTime(scheduled->startTime, locale);
        // A duration that is not finite never stops the broadcast: the controller ignores it.
        out.showsDuration = scheduled->duration && std::isfinite(*scheduled->duration);
        if (out.showsDuration) {
            out.durationText = u"Duration: %1 minutes"_s.arg(wholeMinutes(*scheduled->duration));
        }
        out.showsRepeats = scheduled->isRecurring;
    }
    // The form's part is filled in even while the summary shows; showsSummary tells which of the
    // two applies.
    out.showsStepper = in.form.hasDuration;
    out.stepperText = QString::fromUtf16(schedule_panel::kDurationPrefix) +
                      QString::number(in.form.durationMinutes) +
                      QString::fromUtf16(schedule_panel::kDurationSuffix);
    out.armEnabled = !in.isStreaming;
    out.armHelp = QString::fromUtf16(in.isStreaming ? schedule_panel::kArmWhileLiveHelp
                                                    : schedule_panel::kArmHelp);
    return out;
}

ScheduleViewModel::ScheduleViewModel(broadcast::BroadcasterState& state, QObject* parent)
    : QObject(parent), m_state(state)
{
    m_form.startTime = m_minimumStartTime =
        schedule_panel::earliestStart(m_state.wallNow().toLocalTime());
    // This starting value lets followSchedule() notice the removal of a schedule that was armed
    // before this object existed.
    m_hadSchedule = m_state.scheduledBroadcast().has_value();
    using broadcast::BroadcasterState;
    connect(&m_state,
            &BroadcasterState::scheduledBroadcastChanged,
            this,
            &ScheduleViewModel::followSchedule);
    connect(&m_state, &BroadcasterState::isStreamingChanged, this, &ScheduleViewModel::changed);
}

ScheduleInputs ScheduleViewModel::inputs() const
{
    return {m_state.scheduledBroadcast(), m_state.isStreaming(), m_form};
}

void ScheduleViewModel::appear()
{
    m_onScreen = true;
    if (!m_state.scheduledBroadcast()) {
        startFromNow();
    }
}

void ScheduleViewModel::disappear()
{
    m_onScreen = false;
}

void ScheduleViewModel::followSchedule()
{
    const bool hasSchedule = m_state.scheduledBroadcast().has_value();
    const bool formComesBack = m_hadSchedule && !hasSchedule;
    m_hadSchedule = hasSchedule;
    // Off screen the form is left alone, since appear() brings it up to date. startFromNow()
    // signals changed() itself, so either branch signals once.
    if (formComesBack && m_onScreen) {
        startFromNow();
    } else {
        Q_EMIT changed();
    }
}

void ScheduleViewModel::startFromNow()
{
    m_minimumStartTime = schedule_panel::earliestStart(m_state.wallNow().toLocalTime());
    // At 10:15:30 the minimum is 10:16: a chosen 09:00 moves up to it, a chosen 18:00 stays.
    // changed() follows in both cases, because the minimum may have moved.
    m_form.startTime = std::max(m_form.startTime, m_minimumStartTime);
    Q_EMIT changed();
}

void ScheduleViewModel::changeForm(const ScheduleForm& next)
{
    // Writing back the value already held ends here, so a widget updated from changed() does not
    // set off another round.
    if (next == m_form) {
        return;
    }
    m_form = next;
    Q_EMIT changed();
}

void ScheduleViewModel::setStartTime(const QDateTime& startTime)
{
    ScheduleForm next = m_form;
    next.startTime = schedule_panel::wholeMinute(startTime);
    changeForm(next);
}

void ScheduleViewModel::setHasDuration(bool hasDuration)
{
    ScheduleForm next = m_form;
    next.hasDuration = hasDuration;
    changeForm(next);
}

void ScheduleViewModel::setDurationMinutes(std::int64_t minutes)
{
    ScheduleForm next = m_form;
    next.durationMinutes =
        std::clamp(minutes, schedule_panel::kMinimumMinutes, schedule_panel::kMaximumMinutes);
    changeForm(next);
}

void ScheduleViewModel::stepDuration(int steps)
{
    setDurationMinutes(schedule_panel::steppedMinutes(m_form.durationMinutes, steps));
}

void ScheduleViewModel::setRecurring(bool isRecurring)
{
    ScheduleForm next = m_form;
    next.isRecurring = isRecurring;
    changeForm(next);
}

void ScheduleViewModel::arm()
{
    // The same condition clears armEnabled; testing it again covers a call made before the panel
    // has caught up.
    if (m_state.isStreaming()) {
        return;
    }
    m_state.armSchedule(scheduleFromForm(m_form));
}

void ScheduleViewModel::cancel()
{
    m_state.cancelSchedule();
}

} // namespace zelvor::ui
