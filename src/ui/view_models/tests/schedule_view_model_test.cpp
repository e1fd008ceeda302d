/*
 * Checks the schedule panel in two layers. The first tests call pure functions that step a
 * duration, turn a form into a schedule and turn inputs into display text. The fixture tests then
 * join a view model to a controller made by the rig, so a schedule travels from form to controller
 * through `arm()` and comes back through `presentation()` and the `changed` signal. A second panel
 * made inside a test shares that controller with the fixture's model. Time stands still unless a
 * test advances the rig's clock, so the order of advancing, appearing, arming and cancelling
 * decides what each check sees.
 */
#include "broadcast/testing/controller_rig.h"
#include "ui/view_models/schedule_view_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using model::ScheduledBroadcast;

// The locale is fixed so that the expected English date text does not depend on the machine. The
// start at 21:07 shows both the 12-hour form and the padded minute: 9:07.
const QLocale kAmerican(QLocale::English, QLocale::UnitedStates);
const QDateTime kStart(QDate(2025, 3, 4), QTime(21, 7));

TEST(SchedulePresentationTest, TheStepperMovesByAQuarterHourInsideItsRange)
{
    using schedule_panel::steppedMinutes;
    // One step is 15 minutes and the result is held within 1 to 1440. 15 - 15 = 0 is raised to 1,
    // and from there a step up gives 16, because values are not snapped to multiples of 15. 60 +
    // 92 * 15 lands exactly on 1440.
    const struct
    {
        std::int64_t from;
        int steps;
        std::int64_t to;
    } cases[] = {
        {60, 1, 75},
        {60, -1, 45},
        {15, -1, 1},
        {1, 1, 16},
        {1, -1, 1},
        {60, 92, 1440},
        {1440, 1, 1440},
        {1430, 1, 1440},
        {60, -100, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(steppedMinutes(c.from, c.steps), c.to) << c.from << " " << c.steps;
    }
}

TEST(SchedulePresentationTest, TheFormArmsItsStartDurationAndRepetition)
{
    // The 90 minutes are in the form but have no effect while its duration switch is off: the
    // schedule then carries no duration at all.
    const ScheduledBroadcast oneOff = scheduleFromForm({kStart, false, 90, false});
    EXPECT_EQ(oneOff, ScheduledBroadcast(kStart, std::nullopt, false, true));
    // The form counts minutes and the schedule seconds, so 90 becomes 90 * 60 = 5400.0.
    const ScheduledBroadcast daily = scheduleFromForm({kStart, true, 90, true});
    EXPECT_EQ(daily, ScheduledBroadcast(kStart, 5400.0, true, true));
}

TEST(SchedulePresentationTest, TheSummaryShowsTheArmedSchedule)
{
    const double kInf = std::numeric_limits<double>::infinity();
    // Seconds are cut down to whole minutes: 5430 / 60 = 90.5 shows 90, and 59 shows 0. A negative
    // duration is shown as 0. Infinity and NaN have no minute count, so the line is hidden. 1e300
    // is finite but does not fit a 64-bit integer, where a plain cast would be undefined
    // behaviour, so the count stops at the largest qint64.
    const struct
    {
        const char* name;
        std::optional<double> duration;
        bool recurring;
        bool showsDuration;
        QString durationText;
    } cases[] = {
        {"no auto-stop", std::nullopt, false, false, {}},
        {"ninety minutes", 5400.0, false, true, u"Duration: 90 minutes"_s},
        {"part of a minute more", 5430.0, true, true, u"Duration: 90 minutes"_s},
        {"under a minute", 59.0, false, true, u"Duration: 0 minutes"_s},
        {"negative: stops at once", -120.0, false, true, u"Duration: 0 minutes"_s},
        {"never stops", kInf, false, false, {}},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), false, false, {}},
        {"beyond any count",
         1e300,
         false,
         true,
         u"Duration: %1 minutes"_s.arg(std::numeric_limits<qint64>::max())},
    };
    for (const auto& c : cases) {
        ScheduleInputs in;
        in.scheduled = ScheduledBroadcast(kStart, c.duration, c.recurring, true);
        const SchedulePresentation out = presentSchedule(in, kAmerican);
        EXPECT_TRUE(out.showsSummary) << c.name;
        // Only the text up to the minutes is compared, which leaves open what the locale writes
        // after them.
        EXPECT_TRUE(out.startText.startsWith(u"Start: Tuesday, March 4, 2025 at 9:07"_s))
            << out.startText.toStdString();
        EXPECT_EQ(out.showsDuration, c.showsDuration) << c.name;
        EXPECT_EQ(out.durationText, c.durationText) << c.name;
        EXPECT_EQ(out.showsRepeats, c.recurring) << c.name;
    }
}

TEST(SchedulePresentationTest, ArmingIsForBroadcastsNotRunning)
{
    ScheduleInputs in;
    // The duration itself is left untouched, so the stepper text below also pins the form's
    // default of 60 minutes.
    in.form.hasDuration = true;
    const SchedulePresentation idle = presentSchedule(in);
    EXPECT_FALSE(idle.showsSummary);
    EXPECT_TRUE(idle.showsStepper);
    EXPECT_EQ(idle.stepperText, u"Duration: 60 min"_s);
    EXPECT_TRUE(idle.armEnabled);
    EXPECT_EQ(idle.armHelp, u"Schedule this broadcast"_s);

    in.isStreaming = true;
    in.form.hasDuration = false;
    const SchedulePresentation live = presentSchedule(in);
    EXPECT_FALSE(live.showsStepper);
    EXPECT_FALSE(live.armEnabled);
    EXPECT_EQ(live.armHelp, u"Stop broadcasting first to schedule"_s);
}

class ScheduleViewModelTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order: the model, which is built on `*state`, goes first,
    // then the controller, then the rig that made it. Keep this order when adding members.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    ScheduleViewModel model{*state};
};

TEST_F(ScheduleViewModelTest, AFreshFormStartsNowWithoutAutoStopOrRepetition)
{
    const ScheduleForm& form = model.form();
    EXPECT_EQ(form.startTime, rig.clock.wallNow()) << "the clock stands on a whole minute";
    EXPECT_FALSE(form.hasDuration);
    EXPECT_EQ(form.durationMinutes, 60);
    EXPECT_FALSE(form.isRecurring);
    // A time already on a whole minute is kept; it is not pushed on to the following one.
    EXPECT_EQ(model.minimumStartTime(), rig.clock.wallNow());
    const SchedulePresentation shown = model.presentation();
    EXPECT_FALSE(shown.showsSummary);
    EXPECT_FALSE(shown.showsStepper);
    EXPECT_TRUE(shown.armEnabled);
}

// The picker shows hours and minutes: the start is the minute shown, never the seconds of the
// moment the panel opened (a start set for 17:30 would fire up to 59 s late).
TEST_F(ScheduleViewModelTest, TheStartTimeHasZeroSecondsFromTheNextWholeMinuteOn)
{
    using namespace std::chrono_literals;
    rig.clock.advance(37s + 250ms);
    const QDateTime now = rig.clock.wallNow().toLocalTime();
    // The clock is now 37.25 s past the minute, so the next one is 22.75 s away: 23 s less 250 ms.
    // The two assertions below guard this arithmetic.
    const QDateTime nextMinute = now.addSecs(23).addMSecs(-250);
    ASSERT_EQ(nextMinute.time().second(), 0);
    ASSERT_EQ(nextMinute.time().msec(), 0);

    // The fixture's model took its start time before the clock moved, so a new panel is needed to
    // see the rounding.
    ScheduleViewModel panel(*state);
    EXPECT_EQ(panel.form().startTime, nextMinute);
    EXPECT_EQ(panel.minimumStartTime(), nextMinute);
    // A time handed over with seconds (the picker keeps those of its minimum) counts as its minute.
    panel.setStartTime(now.addSecs(3600));
    // Opening rounds up, but setting a time cuts down. An hour from now is still 37.25 s into its
    // minute, and the start of that minute is 60 s before `nextMinute` plus an hour.
    EXPECT_EQ(panel.form().startTime, nextMinute.addSecs(3600 - 60));
    panel.arm();
    ASSERT_TRUE(state->scheduledBroadcast());
    EXPECT_EQ(state->scheduledBroadcast()->startTime.time().second(), 0);
    EXPECT_EQ(state->scheduledBroadcast()->startTime.time().msec(), 0);
    // The schedule has to go first, because appearing over an armed schedule leaves the form's
    // times alone.
    state->cancelSchedule();

    // Coming on screen again later: from the next whole minute then.
    rig.clock.advance(2h + 5s);
    panel.appear();
    // The clock has reached 42.25 s past a minute, so the next whole minute is exactly two hours
    // after the earlier one.
    EXPECT_EQ(panel.minimumStartTime(), nextMinute.addSecs(qint64{2} * 3600));
    EXPECT_EQ(panel.form().startTime, panel.minimumStartTime());
}

TEST_F(ScheduleViewModelTest, ArmingHandsTheFormToTheControllerAndCancellingKeepsTheForm)
{
    const QDateTime start = rig.clock.wallNow().addSecs(3600).toLocalTime();
    QSignalSpy changed(&model, &ScheduleViewModel::changed);
    model.setStartTime(start);
    model.setHasDuration(true);
    // Two steps of 15 on the default 60 give the 90 minutes expected below.
    model.stepDuration(2);
    model.setRecurring(true);
    EXPECT_EQ(changed.size(), 4);
    model.setRecurring(true);
    EXPECT_EQ(changed.size(), 4) << "no change, no signal";
    const ScheduleForm entered = model.form();
    EXPECT_EQ(entered.durationMinutes, 90);

    model.arm();
    ASSERT_TRUE(state->scheduledBroadcast());
    EXPECT_EQ(*state->scheduledBroadcast(), ScheduledBroadcast(start, 5400.0, true, true));
    EXPECT_TRUE(model.presentation().showsSummary);
    // Arming adds a single signal to the four from the setters.
    EXPECT_EQ(changed.size(), 5);

    model.cancel();
    EXPECT_FALSE(state->scheduledBroadcast());
    EXPECT_FALSE(model.presentation().showsSummary);
    // Cancelling removes the controller's schedule but not what was entered, so the same form can
    // be armed again.
    EXPECT_EQ(model.form(), entered);
}

TEST_F(ScheduleViewModelTest, ThePanelFollowsTheControllersOwnChanges)
{
    QSignalSpy changed(&model, &ScheduleViewModel::changed);
    // The schedule goes straight to the controller, past the model, which must still announce it
    // once and show it.
    state->armSchedule(ScheduledBroadcast(rig.clock.wallNow().addDays(1), 5430.0));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(model.presentation().durationText, u"Duration: 90 minutes"_s);

    // Typed values are held to the same 1 to 1440 range as stepped ones.
    model.setDurationMinutes(5000);
    EXPECT_EQ(model.form().durationMinutes, 1440);
    model.setDurationMinutes(0);
    EXPECT_EQ(model.form().durationMinutes, 1);
}

TEST_F(ScheduleViewModelTest, TheFormTakesStartTimesFromWhenItComesOnScreen)
{
    using namespace std::chrono_literals;
    enum class Then
    {
        appears,
        scheduleGoes,
    };
    const struct
    {
        const char* name;
        // Whether the panel appears before the hour passes. A schedule that goes brings the form
        // back into view only on a panel that is being shown.
        bool onScreen;
        bool armed;
        /// The form's start time, in minutes after the form was made; an hour passes.
        qint64 chosenMinutes;
        Then then;
        // `formComes` says that the minimum start is renewed, `movesToNow` that the chosen start
        // is replaced as well. They differ when the chosen time is still ahead: 120 minutes
        // chosen, 60 passed.
        bool formComes;
        bool movesToNow;
    } cases[] = {
        {"appearing with a time passed", false, false, 10, Then::appears, true, true},
        {"appearing with a time still ahead", false, false, 120, Then::appears, true, false},
        {"appearing over an armed schedule", false, true, 10, Then::appears, false, false},
        {"the schedule goes while shown", true, true, 10, Then::scheduleGoes, true, true},
        {"the schedule goes while hidden", false, true, 10, Then::scheduleGoes, false, false},
    };
    for (const auto& c : cases) {
        ScheduleViewModel panel(*state);
        const QDateTime chosen = panel.form().startTime.addSecs(c.chosenMinutes * 60);
        panel.setStartTime(chosen);
        if (c.armed) {
            // Armed before the panel appears, so that the panel comes up with the schedule in
            // place of the form.
            state->armSchedule(ScheduledBroadcast(rig.clock.wallNow().addDays(1)));
        }
        if (c.onScreen) {
            panel.appear();
        }
        // Read after the optional first appearance, so the comparison below covers just the event
        // under test.
        const QDateTime before = panel.minimumStartTime();
        rig.clock.advance(1h);
        // The clock moves here by whole hours from a whole minute, so no rounding comes between
        // this time and the expected one.
        const QDateTime now = rig.clock.wallNow().toLocalTime();
        if (c.then == Then::appears) {
            panel.appear();
        } else {
            state->cancelSchedule();
        }
        EXPECT_EQ(panel.form().startTime, c.movesToNow ? now : chosen) << c.name;
        EXPECT_EQ(panel.minimumStartTime(), c.formComes ? now : before) << c.name;
        // The controller is shared by the rows, and a row where the panel appears over a schedule
        // leaves it armed.
        state->cancelSchedule();
    }
}

TEST_F(ScheduleViewModelTest, WhileLiveArmingIsRefusedAndCancellingStillWorks)
{
    // Armed before going live, since the controller refuses a new schedule once the broadcast
    // runs.
    state->armSchedule(ScheduledBroadcast(rig.clock.wallNow().addDays(1)));
    state->setDestinations({broadcast::testing::Rig::localDestination(1)});
    state->startBroadcasting();
    ASSERT_TRUE(state->isStreaming());
    EXPECT_FALSE(model.presentation().armEnabled);

    model.cancel();
    EXPECT_FALSE(state->scheduledBroadcast());
    model.arm();
    EXPECT_FALSE(state->scheduledBroadcast()) << "a schedule is not armed during a broadcast";
    state->stopBroadcasting();
    EXPECT_TRUE(model.presentation().armEnabled);
}

} // namespace
} // namespace zelvor::ui
