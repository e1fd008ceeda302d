// BroadcasterState: the live figures while a broadcast runs. The meters, copied into the model
// 15 times a second, and the one-second tick: durations, health, listeners, dead air and the
// network's loss.

#include "audio/audio_capture_manager.h"
#include "audio/level_meter.h"
#include "audio/loudness_meter.h"
#include "audio/silence_detector.h"
#include "audio/spectrum_analyzer.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/internal/broadcast_pipelines.h"
#include "broadcast/internal/connection_tracker.h"
#include "broadcast/internal/hosted_streams.h"
#include "encoding/encoding_pipeline.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/icecast_client.h"
#include "streaming/network_monitor.h"

#include <algorithm>

namespace zelvor::broadcast {

using namespace Qt::StringLiterals;
using model::ConnectionStatus;

namespace {

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

// ---- Meters and the one-second tick ------------------------------------------------------------

// The four levels and the four loudness figures each change together: one notification for a
// change of any of them, none when all stay, so a steady meter wakes no view.
void BroadcasterState::setLevels(const audio::LevelMeter::Levels& levels)
{
    if (m_leftLevel == levels.leftRMS && m_rightLevel == levels.rightRMS &&
        m_peakLeft == levels.peakLeft && m_peakRight == levels.peakRight) {
        return;
    }
    m_leftLevel = levels.leftRMS;
    m_rightLevel = levels.rightRMS;
    m_peakLeft = levels.peakLeft;
    m_peakRight = levels.peakRight;
    Q_EMIT levelsChanged();
}

void BroadcasterState::setLoudness(const audio::LoudnessMeter::Readings& loudness)
{
    if (m_momentaryLUFS == loudness.momentary && m_shortTermLUFS == loudness.shortTerm &&
        m_integratedLUFS == loudness.integrated && m_loudnessRange == loudness.loudnessRange) {
        return;
    }
    m_momentaryLUFS = loudness.momentary;
    m_shortTermLUFS = loudness.shortTerm;
    m_integratedLUFS = loudness.integrated;
    m_loudnessRange = loudness.loudnessRange;
    Q_EMIT loudnessChanged();
}

void BroadcasterState::updateLevels()
{
    encoding::EncodingPipeline* primary = m_pipelines->primary();
    if (!primary) {
        return;
    }
    setLevels(primary->levelMeter().levels());
    setLoudness(primary->loudnessMeter().readings());
    // A switched-off analyser leaves the bands where they were.
    if (m_spectrumAnalyzer->isEnabled()) {
        const audio::SpectrumAnalyzer::Bands bands = m_spectrumAnalyzer->bands();
        assign(m_spectrumBands,
               QList<float>(bands.begin(), bands.end()),
               &BroadcasterState::spectrumBandsChanged);
    }
}

std::int64_t BroadcasterState::droppedFramesSoFar() const
{
    std::int64_t dropped = 0;
    for (const DestinationPtr& destination : broadcastDestinations()) {
        if (const auto client = clientOf(destination)) {
            dropped += client->droppedFrames();
        }
    }
    dropped += m_pipelines->droppedFrames();
    if (m_captureManager) {
        // Silence the capture filled in for audio that did not arrive in time, and audio it had
        // to throw away; a moment lost on the output's audio and the microphone's at once, once.
        dropped += static_cast<std::int64_t>(m_captureManager->lostFrames());
    }
    // What destinations removed during the broadcast dropped still counts.
    return dropped + m_removedDroppedFrames;
}

void BroadcasterState::tick()
{
    if (!m_streamStartSteady) {
        return;
    }
    const auto now = m_clock.steadyNow();
    setStreamDuration(secondsBetween(*m_streamStartSteady, now));
    if (m_connectedTime->isOpen()) {
        setConnectedDuration(m_connectedTime->seconds(now));
    }

    // Health: what the connection of every destination of the broadcast is doing, how much
    // waits unsent, and how much audio was dropped, then one sample.
    streaming::StreamHealthModel::GradingInputs inputs;
    for (const DestinationPtr& destination : broadcastDestinations()) {
        inputs.destinationStatuses.append(destination->connectionStatus().kind);
        if (const auto client = clientOf(destination)) {
            inputs.backlogSeconds = std::max(inputs.backlogSeconds, client->backlog().seconds);
        }
    }
    m_streamHealthModel->setGradingInputs(inputs);
    m_streamHealthModel->setDroppedFrames(droppedFramesSoFar());
    const int target = m_streamHealthModel->targetBitrate();
    const int bitrate = target >= 1 ? target : m_adaptiveBitrateManager->currentBitrate();
    const auto upload = qint64(m_adaptiveBitrateManager->meanThroughputBytesPerSecond());
    m_streamHealthModel->recordSample(
        bitrate, upload, 0.0, m_networkMonitor->connectionTypeDescription());

    // Listeners: the sum over the broadcast's destinations (only hosted ones count any), and
    // the most of this broadcast.
    assign(m_listenerCount, listenerSum(), &BroadcasterState::listenerCountChanged);
    if (m_listenerCount > m_peakListenerCount) {
        assign(m_peakListenerCount, m_listenerCount, &BroadcasterState::peakListenerCountChanged);
    }

    // The hosted service's listener counts, every tenth tick while connected.
    if (++m_listenerPollCounter > 9) {
        m_listenerPollCounter = 0;
        if (m_connectionStatus.kind == ConnectionStatus::Kind::connected) {
            m_hostedStreams->pollListenerCounts(broadcastDestinations());
        }
    }

    // Dead air, from the louder channel of the last meter reading.
    if (m_silenceDetector->isEnabled()) {
        m_silenceDetector->updateLevel(std::max(m_leftLevel, m_rightLevel));
        assign(m_isSilenceDetected,
               m_silenceDetector->isSilent(),
               &BroadcasterState::isSilenceDetectedChanged);
        assign(m_silenceDurationSeconds,
               m_silenceDetector->silenceDuration(),
               &BroadcasterState::silenceDurationSecondsChanged);
    }

    // One warning per loss of the network, however long it lasts.
    const bool networkUp = m_networkMonitor->isConnected();
    if (!networkUp && !m_networkDownWarningShown) {
        m_networkDownWarningShown = true;
        surfaceError(u"Network connection lost"_s, BroadcasterErrorSeverity::warning, u"Network"_s);
    } else if (networkUp && m_networkDownWarningShown) {
        m_networkDownWarningShown = false;
    }
}

} // namespace zelvor::broadcast
