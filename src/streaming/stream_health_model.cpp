/*
 * Holds the live figures of a broadcast and emits a change signal only when a stored value
 * differs. recordSample() stores one set of figures, extends the capped histories and then grades
 * the inputs last given to setGradingInputs(), so those must be set before the sample they should
 * affect. The first sample after construction or reset() also starts the uptime.
 */
#include "streaming/stream_health_model.h"

#include <algorithm>
#include <cmath>

namespace zelvor::streaming {

using namespace Qt::StringLiterals;
using StatusKind = model::ConnectionStatus::Kind;

namespace {

const QString kUnknownNetworkType = u"Unknown"_s;

// Works on its own copy, so the member stays untouched and the history setter can still compare
// old with new. With a cap of 3, adding 4 to 1, 2, 3 gives 2, 3, 4.
template <typename T>
QList<T> appendCapped(QList<T> history, T value, qsizetype cap)
{
    history.append(value);
    if (history.size() > cap) {
        history.remove(0, history.size() - cap);
    }
    return history;
}

} // namespace

// The checks run from worst to best and the first match wins, so their order matters. Destinations
// all in error would also match the trouble test, but have already been graded poor. One connected
// and one in error grade fair.
QualityTier StreamHealthModel::grade(const GradingInputs& inputs)
{
    const auto& statuses = inputs.destinationStatuses;
    const auto isTrouble = [](StatusKind kind) {
        return kind == StatusKind::connecting || kind == StatusKind::reconnecting ||
               kind == StatusKind::error;
    };
    // Nothing reaches any server and nothing is on its way to: every destination is in error or
    // disconnected (or there is none).
    if (std::none_of(statuses.begin(), statuses.end(), [](StatusKind kind) {
            return kind == StatusKind::connected || kind == StatusKind::connecting ||
                   kind == StatusKind::reconnecting;
        })) {
        return QualityTier::poor;
    }
    // Disconnected is not trouble here: one connected and one disconnected destination go on to
    // the backlog check.
    if (std::any_of(statuses.begin(), statuses.end(), isTrouble)) {
        return QualityTier::fair;
    }
    // A backlog of exactly the limit still grades excellent.
    if (inputs.backlogSeconds > kBacklogLimitSeconds) {
        return QualityTier::good;
    }
    return QualityTier::excellent;
}

StreamHealthModel::StreamHealthModel(const common::Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_networkType(kUnknownNetworkType)
{}

void StreamHealthModel::recordSample(int bitrate,
                                     qint64 uploadBytes,
                                     double bufferFill,
                                     const QString& networkType)
{
    setCurrentBitrate(bitrate);
    setUploadBytesPerSecond(uploadBytes);
    setBufferFillPercent(bufferFill);
    setNetworkType(networkType);
    // Both clocks are read once, at the first sample: the wall time is the start to show, while
    // the steady time measures uptime, so setting the system clock does not disturb it.
    if (!m_streamStartTime) {
        setStreamStart(m_clock.wallNow(), m_clock.steadyNow());
    }
    ++m_totalFrames;
    // When a full history holds one repeated value, another equal sample produces an equal list
    // and no signal, so the signal cannot be used to count samples.
    setBitrateHistory(appendCapped(m_bitrateHistory, bitrate, kMaxHistorySamples));
    setUploadHistory(appendCapped(m_uploadHistory, uploadBytes, kMaxHistorySamples));
    // Graded last, so an observer of qualityTierChanged() finds this sample's figures already in
    // place.
    setQualityTier(grade(m_gradingInputs));
}

void StreamHealthModel::setGradingInputs(const GradingInputs& inputs)
{
    // Stores only; the tier moves at the next recordSample().
    m_gradingInputs = inputs;
}

void StreamHealthModel::setDroppedFrames(qint64 droppedFrames)
{
    if (m_droppedFrames != droppedFrames) {
        m_droppedFrames = droppedFrames;
        Q_EMIT droppedFramesChanged(m_droppedFrames);
    }
}

void StreamHealthModel::reset()
{
    // The target bitrate and the grading inputs are kept, so the next sample is graded by the old
    // inputs unless new ones are set first.
    setCurrentBitrate(0);
    setUploadBytesPerSecond(0);
    setBufferFillPercent(0.0);
    setDroppedFrames(0);
    setNetworkType(kUnknownNetworkType);
    setQualityTier(QualityTier::unknown);
    setBitrateHistory({});
    setUploadHistory({});
    m_totalFrames = 0;
    setStreamStart(std::nullopt, std::nullopt);
}

void StreamHealthModel::setTargetBitrate(int targetBitrate)
{
    if (m_targetBitrate != targetBitrate) {
        m_targetBitrate = targetBitrate;
        Q_EMIT targetBitrateChanged(m_targetBitrate);
    }
}

QString StreamHealthModel::formattedBitrate() const
{
    // Integer division truncates: 127,999 shows as "127 kbps".
    return QString::number(m_currentBitrate / 1000) + u" kbps"_s;
}

QString StreamHealthModel::formattedUploadSpeed() const
{
    const qint64 bytes = m_uploadBytesPerSecond;
    // Units are decimal: 999 gives "999 B/s", 1,500 gives "1.5 KB/s" and 2,500,000 gives "2.5
    // MB/s".
    if (bytes >= 1'000'000) {
        return QString::asprintf("%.1f MB/s", static_cast<double>(bytes) / 1'000'000.0);
    }
    if (bytes >= 1000) {
        return QString::asprintf("%.1f KB/s", static_cast<double>(bytes) / 1000.0);
    }
    return QString::number(bytes) + u" B/s"_s;
}

QString StreamHealthModel::formattedBufferFill() const
{
    // The stored fill is a fraction, 1.0 being full. NaN, infinite and negative fills show as
    // "0%", and there is no upper limit, so 1.5 shows as "150%".
    const double percent = m_bufferFillPercent * 100.0;
    if (!std::isfinite(percent) || percent <= 0.0) {
        return u"0%"_s;
    }
    // Whole percent, truncated; the small allowance keeps a fill such as 0.29, whose product
    // comes out a hair below 29 in binary, from showing as one percent less.
    return QString::number(std::trunc(percent + 1e-9), 'f', 0) + u"%"_s;
}

QString StreamHealthModel::formattedUptime() const
{
    if (!m_streamStartSteady) {
        return u"00:00"_s;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(m_clock.steadyNow() -
                                                                          *m_streamStartSteady);
    // A start later than now counts as zero.
    const qint64 s = std::max<qint64>(elapsed.count(), 0);
    // 3,725 seconds give 2 minutes and 5 seconds beyond the hour, shown as "1:02:05"; 125 seconds
    // show as "02:05".
    const qint64 minutes = s % 3600 / 60;
    const qint64 seconds = s % 60;
    if (s < 3600) {
        return QString::asprintf("%02lld:%02lld", minutes, seconds);
    }
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, minutes, seconds);
}

void StreamHealthModel::setCurrentBitrate(int value)
{
    if (m_currentBitrate != value) {
        m_currentBitrate = value;
        Q_EMIT currentBitrateChanged(value);
    }
}

void StreamHealthModel::setUploadBytesPerSecond(qint64 value)
{
    if (m_uploadBytesPerSecond != value) {
        m_uploadBytesPerSecond = value;
        Q_EMIT uploadBytesPerSecondChanged(value);
    }
}

void StreamHealthModel::setBufferFillPercent(double value)
{
    // Exact comparison on purpose: any new value is a change worth showing.
    if (!(m_bufferFillPercent == value)) {
        // NaN never equals itself, so a NaN fill is announced at every call.
        m_bufferFillPercent = value;
        Q_EMIT bufferFillPercentChanged(value);
    }
}

void StreamHealthModel::setNetworkType(const QString& value)
{
    if (m_networkType != value) {
        m_networkType = value;
        Q_EMIT networkTypeChanged(value);
    }
}

void StreamHealthModel::setQualityTier(QualityTier value)
{
    if (m_qualityTier != value) {
        m_qualityTier = value;
        Q_EMIT qualityTierChanged(value);
    }
}

void StreamHealthModel::setBitrateHistory(QList<int> value)
{
    if (m_bitrateHistory != value) {
        m_bitrateHistory = std::move(value);
        Q_EMIT bitrateHistoryChanged();
    }
}

void StreamHealthModel::setUploadHistory(QList<qint64> value)
{
    if (m_uploadHistory != value) {
        m_uploadHistory = std::move(value);
        Q_EMIT uploadHistoryChanged();
    }
}

void StreamHealthModel::setStreamStart(std::optional<QDateTime> wall,
                                       std::optional<std::chrono::steady_clock::time_point> steady)
{
    // Stored before the signal, so an observer that calls formattedUptime() in response already
    // counts from the new start.
    m_streamStartSteady = steady;
    if (m_streamStartTime != wall) {
        m_streamStartTime = std::move(wall);
        Q_EMIT streamStartTimeChanged();
    }
}

} // namespace zelvor::streaming
