/*
 * Times the unbroken run of quiet readings and turns it into a two-state alarm. updateLevel() and
 * reset() both note the old state, change it under the mutex and report after unlocking, so the
 * callback hears transitions, not readings. New settings are not applied to the current state;
 * they count from the next enabled reading.
 */
#include "audio/silence_detector.h"

#include "common/logging.h"

ZELVOR_LOGGING_CATEGORY(lcSilenceDetector, "SilenceDetector")

namespace zelvor::audio {

SilenceDetector::SilenceDetector(const common::Clock& clock) : m_clock(clock) {}

void SilenceDetector::setOnSilenceStateChanged(std::function<void(bool)> callback)
{
    m_onSilenceStateChanged = std::move(callback);
}

float SilenceDetector::thresholdDB() const
{
    const std::lock_guard lock(m_mutex);
    return m_thresholdDB;
}

void SilenceDetector::setThresholdDB(float db)
{
    const std::lock_guard lock(m_mutex);
    m_thresholdDB = db;
}

double SilenceDetector::durationThreshold() const
{
    const std::lock_guard lock(m_mutex);
    return m_durationThreshold;
}

void SilenceDetector::setDurationThreshold(double seconds)
{
    const std::lock_guard lock(m_mutex);
    m_durationThreshold = seconds;
}

bool SilenceDetector::isEnabled() const
{
    const std::lock_guard lock(m_mutex);
    return m_enabled;
}

void SilenceDetector::setEnabled(bool enabled)
{
    const std::lock_guard lock(m_mutex);
    m_enabled = enabled;
}

bool SilenceDetector::isSilent() const
{
    const std::lock_guard lock(m_mutex);
    return m_silent;
}

double SilenceDetector::silenceDuration() const
{
    const std::lock_guard lock(m_mutex);
    return m_silenceDuration;
}

void SilenceDetector::updateLevel(float levelDB)
{
    bool wasSilent = false;
    bool silent = false;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_enabled) {
            return;
        }
        const auto now = m_clock.steadyNow();
        wasSilent = m_silent;
        if (levelDB < m_thresholdDB) {
            // Only the first quiet reading sets the start. With the defaults, readings of -60 dB
            // at 0, 4 and 10 s give durations of 0, 4 and 10, and the third raises the alarm.
            if (!m_silenceStart) {
                m_silenceStart = now;
            }
            m_silenceDuration = std::chrono::duration<double>(now - *m_silenceStart).count();
            if (m_silenceDuration >= m_durationThreshold) {
                // Never cleared in this branch, so raising the duration threshold during an alarm
                // does not end it.
                m_silent = true;
            }
        } else {
            m_silenceStart.reset();
            m_silenceDuration = 0.0;
            m_silent = false;
        }
        // Copied under the lock, because another thread may change m_silent once it is released.
        silent = m_silent;
    }
    if (silent == wasSilent) {
        return;
    }
    if (silent) {
        qCCritical(lcSilenceDetector, "Dead air detected — silence exceeded threshold");
    } else {
        qCInfo(lcSilenceDetector, "Audio resumed — silence alert cleared");
    }
    if (m_onSilenceStateChanged) {
        m_onSilenceStateChanged(silent);
    }
}

void SilenceDetector::reset()
{
    bool wasSilent = false;
    {
        // No check of m_enabled here, so an alarm left standing by disabling can still be cleared.
        const std::lock_guard lock(m_mutex);
        wasSilent = m_silent;
        m_silenceStart.reset();
        m_silenceDuration = 0.0;
        m_silent = false;
    }
    if (wasSilent && m_onSilenceStateChanged) {
        m_onSilenceStateChanged(false);
    }
}

} // namespace zelvor::audio
