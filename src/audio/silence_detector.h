#pragma once

#include "common/clock.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace zelvor::audio {

/// Tells when the broadcast has carried silence for too long (dead air): fed one level reading
/// at a time, it turns silent once the readings have stayed below a threshold for a given time,
/// measured on the steady clock (a change of the wall clock neither starts nor ends an alarm).
/// One reading at or above the threshold ends the run at once.
///
/// Thread: any. Every field but the callback is touched only under the detector's lock; the log
/// line and the callback run on the caller's thread after the lock has been released, so a
/// callback may call back into the detector. The callback is set before readings arrive.
class SilenceDetector final
{
public:
    static constexpr float kDefaultThresholdDB = -50.0f;
    static constexpr double kDefaultDurationThreshold = 10.0;

    /// clock outlives the detector.
    explicit SilenceDetector(const common::Clock& clock);
    ~SilenceDetector() = default;

    SilenceDetector(const SilenceDetector&) = delete;
    SilenceDetector& operator=(const SilenceDetector&) = delete;

    /// Called with the new state whenever the silent state changes.
    void setOnSilenceStateChanged(std::function<void(bool)> callback);

    /// Level in dB below which (strictly) a reading counts as silence; -50 at creation.
    float thresholdDB() const;
    void setThresholdDB(float db);
    /// Seconds of continuous silence before the state turns silent; 10 at creation.
    double durationThreshold() const;
    void setDurationThreshold(double seconds);
    /// While false, readings are ignored and the state stays as it is; true at creation.
    bool isEnabled() const;
    void setEnabled(bool enabled);

    bool isSilent() const;
    /// Seconds since the current run of silence began, as of the latest reading; 0 while the
    /// level is at or above the threshold.
    double silenceDuration() const;

    /// One reading, in dB.
    void updateLevel(float levelDB);

    /// Ends any run of silence; tells the callback (false) only when the state was silent.
    void reset();

private:
    const common::Clock& m_clock;
    std::function<void(bool)> m_onSilenceStateChanged;

    mutable std::mutex m_mutex;
    float m_thresholdDB = kDefaultThresholdDB;
    double m_durationThreshold = kDefaultDurationThreshold;
    bool m_enabled = true;
    bool m_silent = false;
    double m_silenceDuration = 0.0;
    std::optional<std::chrono::steady_clock::time_point> m_silenceStart;
};

} // namespace zelvor::audio
