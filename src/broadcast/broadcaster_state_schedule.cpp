// BroadcasterState: the operations around a broadcast. The local recording of the processed
// stream, the preview of the selected source before going live, and the armed schedule that
// starts a broadcast by itself (and may stop it and repeat daily).

#include "audio/audio_preview_player.h"
#include "audio/recording_file.h"
#include "audio/stream_recorder.h"
#include "broadcast/broadcaster_state.h"
#include "common/logging.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

namespace zelvor::broadcast {

ZELVOR_LOGGING_CATEGORY(lcSchedule, "BroadcasterState")

using namespace Qt::StringLiterals;

namespace {

constexpr std::chrono::seconds kScheduleCheckInterval{1};
/// Timed stops further out than this (about ten years) are held at it.
constexpr double kLongestTimedStopSeconds = 3.2e8;

/// The first time after `now` at the local wall-clock time of `start`, a whole number of days
/// later (local days, so the time of day holds across daylight-saving changes). `start` itself
/// when the calendar cannot compute a later day.
QDateTime nextOccurrenceAfter(const QDateTime& start, const QDateTime& now)
{
    QDateTime next = start.toLocalTime();
    // Straight to the day before now's, then a day at a time: a start long past costs no loop.
    const qint64 daysBehind = next.date().daysTo(now.toLocalTime().date());
    if (daysBehind > 1) {
        const QDateTime jumped = next.addDays(daysBehind - 1);
        if (jumped.isValid()) {
            next = jumped;
        }
    }
    while (next <= now) {
        const QDateTime later = next.addDays(1);
        if (!later.isValid() || later <= next) {
            return start;
        }
        next = later;
    }
    return next;
}

} // namespace

// ---- Recording ---------------------------------------------------------------------------------

void BroadcasterState::startRecording()
{
    if (!m_isStreaming || m_isRecording) {
        return;
    }
    const audio::RecordingFormat format{.sampleRate = 48000, .channelCount = 2};
    if (!m_streamRecorder->startRecording(format)) {
        surfaceError(u"Failed to start recording. Check disk space and permissions."_s,
                     BroadcasterErrorSeverity::error,
                     u"Recording"_s);
        return;
    }
    setIsRecording(true);
    qCInfo(lcSchedule, "Local recording started");
}

void BroadcasterState::stopRecording()
{
    if (!m_isRecording) {
        return;
    }
    m_streamRecorder->stopRecording();
    setIsRecording(false);
    qCInfo(lcSchedule, "Local recording stopped");
}

// ---- Preview -----------------------------------------------------------------------------------

void BroadcasterState::startPreview()
{
    if (m_isPreviewing || m_isStreaming || !m_selectedSource) {
        return;
    }
    // A fresh player every time: one that failed keeps nothing open, and the next try starts clean.
    m_previewPlayer = std::make_shared<audio::AudioPreviewPlayer>(m_dependencies.audioBackend,
                                                                  m_dependencies.captureDriver);
    m_previewPlayer->startPreview(*m_selectedSource);
    // Running as far as the user is concerned, even when the player could not play: the player
    // has logged why, and stopPreview() clears it.
    assign(m_isPreviewing, true, &BroadcasterState::isPreviewingChanged);
}

void BroadcasterState::stopPreview()
{
    if (m_previewPlayer) {
        m_previewPlayer->stopPreview();
        m_previewPlayer.reset();
    }
    assign(m_isPreviewing, false, &BroadcasterState::isPreviewingChanged);
}

void BroadcasterState::togglePreview()
{
    if (m_isPreviewing) {
        stopPreview();
    } else {
        startPreview();
    }
}

// ---- Schedule ----------------------------------------------------------------------------------

void BroadcasterState::armSchedule(model::ScheduledBroadcast schedule)
{
    if (m_isQuitting) {
        return;
    }
    const QString startText = schedule.startTime.toString();
    assign(m_scheduledBroadcast,
           std::optional<model::ScheduledBroadcast>(std::move(schedule)),
           &BroadcasterState::scheduledBroadcastChanged);
    // One check at a time: the new schedule restarts it.
    m_timers.stop(m_scheduleCheckTimer);
    startScheduleCheck();
    qCInfo(lcSchedule, "Broadcast scheduled for %s", qUtf8Printable(startText));
}

void BroadcasterState::cancelSchedule()
{
    m_timers.stop(m_scheduleCheckTimer);
    m_scheduleCheckTimer = common::TimerQueue::TimerId::none;
    assign(m_scheduledBroadcast,
           std::optional<model::ScheduledBroadcast>(),
           &BroadcasterState::scheduledBroadcastChanged);
    qCInfo(lcSchedule, "Scheduled broadcast cancelled");
}

QDateTime BroadcasterState::wallNow() const
{
    return m_clock.wallNow();
}

void BroadcasterState::startScheduleCheck()
{
    m_scheduleCheckTimer = m_timers.start(kScheduleCheckInterval, [this] {
        // Again in a second, unless the check below removes the schedule (and the timer).
        startScheduleCheck();
        checkSchedule();
    });
}

void BroadcasterState::checkSchedule()
{
    if (!m_scheduledBroadcast) {
        return;
    }
    model::ScheduledBroadcast schedule = *m_scheduledBroadcast;
    const QDateTime now = m_clock.wallNow();
    // A broadcast running at the start time (started by hand) holds the start back until it ends.
    if (!schedule.isArmed || m_isStreaming || now < schedule.startTime) {
        return;
    }

    qCInfo(lcSchedule, "Scheduled broadcast time reached — starting");
    startBroadcasting();

    // The timed stop belongs to the broadcast just started: should that one end early, a
    // broadcast started later (by hand or by the next occurrence) is left alone.
    if (schedule.duration && m_isStreaming && std::isfinite(*schedule.duration)) {
        const std::uint64_t generation = m_broadcastGeneration;
        const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(
                std::clamp(*schedule.duration, 0.0, kLongestTimedStopSeconds)));
        m_timers.start(delay, [this, generation] {
            if (!m_isStreaming || m_broadcastGeneration != generation) {
                return;
            }
            qCInfo(lcSchedule, "Scheduled broadcast duration reached — stopping");
            stopBroadcasting();
        });
    }

    if (schedule.isRecurring) {
        // The next occurrence after now, not merely the next day: a start left days behind fires
        // once, not once more after every stop until it has caught up.
        schedule.startTime = nextOccurrenceAfter(schedule.startTime, now);
        assign(m_scheduledBroadcast,
               std::optional<model::ScheduledBroadcast>(std::move(schedule)),
               &BroadcasterState::scheduledBroadcastChanged);
    } else {
        cancelSchedule();
    }
}

} // namespace zelvor::broadcast
