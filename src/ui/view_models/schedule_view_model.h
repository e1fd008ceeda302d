#pragma once

#include "model/scheduled_broadcast.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

// The settings window's "Schedule" tab: the form that arms one broadcast to start by itself at a
// chosen time, optionally to stop after a number of minutes and to repeat daily, and, while a
// schedule is armed, its summary with the button that cancels it. The controller holds the one
// schedule in memory and starts and stops the broadcast.

namespace schedule_panel {

inline constexpr char16_t kTabTitle[] = u"Schedule";
inline constexpr char16_t kTabSymbol[] = u"clock";

inline constexpr char16_t kFormTitle[] = u"Schedule Broadcast";
inline constexpr char16_t kStartTimeLabel[] = u"Start Time";
inline constexpr char16_t kStartTimeHelp[] = u"When the broadcast starts by itself";
inline constexpr char16_t kAutoStopText[] = u"Auto-stop after duration";
inline constexpr char16_t kAutoStopHelp[] =
    u"Stop the broadcast by itself after the chosen number of minutes";
/// The stepper reads "Duration: 60 min".
inline constexpr char16_t kDurationPrefix[] = u"Duration: ";
inline constexpr char16_t kDurationSuffix[] = u" min";
inline constexpr char16_t kDurationHelp[] = u"How long the broadcast runs before it stops";
inline constexpr char16_t kRepeatText[] = u"Repeat daily";
inline constexpr char16_t kRepeatHelp[] = u"Start the broadcast at this time every day";
inline constexpr char16_t kArmText[] = u"Arm Schedule";
inline constexpr char16_t kArmHelp[] = u"Schedule this broadcast";
inline constexpr char16_t kArmWhileLiveHelp[] = u"Stop broadcasting first to schedule";
inline constexpr char16_t kNote[] = u"The app must remain running for the schedule to trigger.";

inline constexpr char16_t kSummaryTitle[] = u"Broadcast Scheduled";
inline constexpr char16_t kRepeatsText[] = u"Repeats daily";
inline constexpr char16_t kCancelText[] = u"Cancel Schedule";
inline constexpr char16_t kCancelHelp[] = u"Cancel the scheduled broadcast";

/// The stepper's range and step, in minutes, and where it starts.
inline constexpr std::int64_t kMinimumMinutes = 1;
inline constexpr std::int64_t kMaximumMinutes = 1440;
inline constexpr std::int64_t kStepMinutes = 15;
inline constexpr std::int64_t kDefaultMinutes = 60;

/// The minutes after `steps` presses of the stepper (negative: down), held inside the range.
std::int64_t steppedMinutes(std::int64_t minutes, int steps);

/// The start of the minute `time` lies in: the picker shows hours and minutes, and the start is
/// the minute shown, seconds zero.
QDateTime wholeMinute(const QDateTime& time);
/// The earliest start the picker offers at `now`: the next whole minute (`now` itself when it is
/// one).
QDateTime earliestStart(const QDateTime& now);

} // namespace schedule_panel

/// What the form holds. It is the panel's own: neither stored nor read back from the
/// controller, and arming or cancelling leaves it as it is.
struct ScheduleForm
{
    QDateTime startTime;
    bool hasDuration = false;
    std::int64_t durationMinutes = schedule_panel::kDefaultMinutes;
    bool isRecurring = false;

    friend bool operator==(const ScheduleForm&, const ScheduleForm&) = default;
};

/// The schedule the form arms: its start (at its whole minute), its duration in seconds while the
/// auto-stop is on, its repetition, armed.
model::ScheduledBroadcast scheduleFromForm(const ScheduleForm& form);

struct ScheduleInputs
{
    /// The controller's armed schedule.
    std::optional<model::ScheduledBroadcast> scheduled;
    bool isStreaming = false;
    ScheduleForm form;
};

struct SchedulePresentation
{
    /// The summary of the armed schedule, in place of the form.
    bool showsSummary = false;
    /// "Start: Tuesday, March 4, 2025 at 9:07 PM".
    QString startText;
    bool showsDuration = false;
    /// "Duration: 90 minutes".
    QString durationText;
    bool showsRepeats = false;

    /// The form's stepper, while the auto-stop is on.
    bool showsStepper = false;
    /// "Duration: 60 min".
    QString stepperText;
    bool armEnabled = true;
    QString armHelp;

    friend bool operator==(const SchedulePresentation&, const SchedulePresentation&) = default;
};

SchedulePresentation presentSchedule(const ScheduleInputs& in, const QLocale& locale = QLocale());

/// The panel without its widgets: the form's values, and the controller's schedule and
/// broadcast flag; arming and cancelling go to the controller.
///
/// Thread: main. The controller outlives the view model.
class ScheduleViewModel final : public QObject
{
    Q_OBJECT
public:
    /// The form starts at the controller's present time.
    explicit ScheduleViewModel(broadcast::BroadcasterState& state, QObject* parent = nullptr);

    ScheduleInputs inputs() const;
    SchedulePresentation presentation() const { return presentSchedule(inputs()); }
    const ScheduleForm& form() const { return m_form; }

    /// The earliest start time the form takes: the controller's present time when the form
    /// last came on screen.
    QDateTime minimumStartTime() const { return m_minimumStartTime; }

    /// The panel comes on screen, or leaves it. Each time the form comes on screen (the panel
    /// appears without an armed schedule, or the armed schedule goes while it is shown), it takes
    /// start times from the present on, and a chosen time already passed moves up to the present.
    void appear();
    void disappear();

    void setStartTime(const QDateTime& startTime);
    void setHasDuration(bool hasDuration);
    /// Held inside the stepper's range.
    void setDurationMinutes(std::int64_t minutes);
    void stepDuration(int steps);
    void setRecurring(bool isRecurring);

    /// "Arm Schedule": hands the form's schedule to the controller; ignored while live. A start
    /// time that has passed since it was chosen is handed over as it is.
    void arm();
    /// "Cancel Schedule".
    void cancel();

Q_SIGNALS:
    /// Something the panel shows has changed.
    void changed();

private:
    void changeForm(const ScheduleForm& next);
    void followSchedule();
    /// The form takes start times from the present on.
    void startFromNow();

    broadcast::BroadcasterState& m_state;
    ScheduleForm m_form;
    QDateTime m_minimumStartTime;
    bool m_onScreen = false;
    bool m_hadSchedule = false;
};

} // namespace zelvor::ui
