#pragma once

#include "common/clock.h"
#include "model/connection_status.h"
#include "streaming/quality_tier.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace zelvor::streaming {

/// The live health figures of the running broadcast, for display and export: current and target
/// bitrate, upload rate, buffer fill, dropped frames, network type, a quality tier, uptime, and
/// the bitrates and upload rates of the last 60 one-second samples, each with its display text.
///
/// The quality tier is "Unknown" until the first sample after creation or reset(); from then on
/// every sample grades the destinations' state handed over by setGradingInputs(): "Poor" while no
/// enabled destination is connected, connecting or reconnecting (nothing reaches any server),
/// "Fair" while any is connecting, reconnecting or in
/// error, "Good" while more than two seconds of audio wait unsent, and "Excellent" otherwise.
///
/// Observers are told of a figure only when its value really changes.
///
/// Thread: main. The clock (for the uptime) outlives the model.
class StreamHealthModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int currentBitrate READ currentBitrate NOTIFY currentBitrateChanged)
    Q_PROPERTY(
        qint64 uploadBytesPerSecond READ uploadBytesPerSecond NOTIFY uploadBytesPerSecondChanged)
    Q_PROPERTY(double bufferFillPercent READ bufferFillPercent NOTIFY bufferFillPercentChanged)
    Q_PROPERTY(qint64 droppedFrames READ droppedFrames NOTIFY droppedFramesChanged)
    Q_PROPERTY(QString networkType READ networkType NOTIFY networkTypeChanged)
    Q_PROPERTY(
        zelvor::streaming::QualityTier qualityTier READ qualityTier NOTIFY qualityTierChanged)
    Q_PROPERTY(QList<int> bitrateHistory READ bitrateHistory NOTIFY bitrateHistoryChanged)
    Q_PROPERTY(QList<qint64> uploadHistory READ uploadHistory NOTIFY uploadHistoryChanged)
    Q_PROPERTY(
        int targetBitrate READ targetBitrate WRITE setTargetBitrate NOTIFY targetBitrateChanged)
    Q_PROPERTY(QString formattedBitrate READ formattedBitrate NOTIFY currentBitrateChanged)
    Q_PROPERTY(
        QString formattedUploadSpeed READ formattedUploadSpeed NOTIFY uploadBytesPerSecondChanged)
    Q_PROPERTY(QString formattedBufferFill READ formattedBufferFill NOTIFY bufferFillPercentChanged)

public:
    /// What the tier is graded from, as the broadcast stands at a tick.
    struct GradingInputs
    {
        /// The connection state of each enabled destination.
        QList<model::ConnectionStatus::Kind> destinationStatuses;
        /// The most audio waiting unsent on any destination's connection, in seconds.
        double backlogSeconds = 0.0;
    };
    /// The grade of a sample taken with these inputs.
    static QualityTier grade(const GradingInputs& inputs);

    static constexpr qsizetype kMaxHistorySamples = 60;
    static constexpr int kDefaultTargetBitrate = 128'000;
    /// Unsent audio above this makes the grade "Good" at best.
    static constexpr double kBacklogLimitSeconds = 2.0;

    explicit StreamHealthModel(const common::Clock& clock, QObject* parent = nullptr);

    /// Records one sample: the figures take the given values, the uptime starts with the first
    /// sample after a reset, both histories gain an entry (keeping the newest 60), and the tier is
    /// graded from the inputs last handed over.
    void
    recordSample(int bitrate, qint64 uploadBytes, double bufferFill, const QString& networkType);
    /// Hands over what the next samples are graded from; the tier changes only with a sample.
    void setGradingInputs(const GradingInputs& inputs);
    /// Audio frames dropped so far in this broadcast because a connection could not keep up.
    void setDroppedFrames(qint64 droppedFrames);
    /// Returns every figure to its initial value except the target bitrate.
    void reset();

    int currentBitrate() const { return m_currentBitrate; }
    qint64 uploadBytesPerSecond() const { return m_uploadBytesPerSecond; }
    /// A fraction from 0 to 1.
    double bufferFillPercent() const { return m_bufferFillPercent; }
    qint64 droppedFrames() const { return m_droppedFrames; }
    QString networkType() const { return m_networkType; }
    QualityTier qualityTier() const { return m_qualityTier; }
    QList<int> bitrateHistory() const { return m_bitrateHistory; }
    QList<qint64> uploadHistory() const { return m_uploadHistory; }
    int targetBitrate() const { return m_targetBitrate; }
    void setTargetBitrate(int targetBitrate);
    /// The wall time (UTC) of the first sample since the last reset.
    std::optional<QDateTime> streamStartTime() const { return m_streamStartTime; }
    /// Samples since the last reset.
    qint64 totalFrames() const { return m_totalFrames; }

    /// "128 kbps": the bitrate in whole kbit/s.
    QString formattedBitrate() const;
    /// "999 B/s", "1.0 KB/s", "1.5 MB/s" (decimal units).
    QString formattedUploadSpeed() const;
    /// "25%": the fill in whole percent.
    QString formattedBufferFill() const;
    /// "00:00" before the first sample, then "mm:ss" and, from an hour on, "h:mm:ss".
    QString formattedUptime() const;

Q_SIGNALS:
    void currentBitrateChanged(int currentBitrate);
    void uploadBytesPerSecondChanged(qint64 uploadBytesPerSecond);
    void bufferFillPercentChanged(double bufferFillPercent);
    void droppedFramesChanged(qint64 droppedFrames);
    void networkTypeChanged(const QString& networkType);
    void qualityTierChanged(zelvor::streaming::QualityTier qualityTier);
    void bitrateHistoryChanged();
    void uploadHistoryChanged();
    void targetBitrateChanged(int targetBitrate);
    void streamStartTimeChanged();

private:
    void setCurrentBitrate(int value);
    void setUploadBytesPerSecond(qint64 value);
    void setBufferFillPercent(double value);
    void setNetworkType(const QString& value);
    void setQualityTier(QualityTier value);
    void setBitrateHistory(QList<int> value);
    void setUploadHistory(QList<qint64> value);
    void setStreamStart(std::optional<QDateTime> wall,
                        std::optional<std::chrono::steady_clock::time_point> steady);

    const common::Clock& m_clock;

    int m_currentBitrate = 0;
    qint64 m_uploadBytesPerSecond = 0;
    double m_bufferFillPercent = 0.0;
    qint64 m_droppedFrames = 0;
    QString m_networkType;
    QualityTier m_qualityTier = QualityTier::unknown;
    QList<int> m_bitrateHistory;
    QList<qint64> m_uploadHistory;
    int m_targetBitrate = kDefaultTargetBitrate;
    qint64 m_totalFrames = 0;
    std::optional<QDateTime> m_streamStartTime;
    // The uptime counts on the steady clock, so that a change of the wall clock leaves it alone.
    std::optional<std::chrono::steady_clock::time_point> m_streamStartSteady;
    GradingInputs m_gradingInputs;
};

} // namespace zelvor::streaming
