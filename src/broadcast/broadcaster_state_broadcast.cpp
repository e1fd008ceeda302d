// BroadcasterState: the broadcast itself. Its start (capture, pipelines, connections), each
// destination's status and reconnection, the connections, the titles and the stop with its
// summary, and the timers that run while it is live. The live figures those timers bring are in
// broadcaster_state_tick.cpp.

#include "account/stream_api_client.h"
#include "audio/audio_capture_manager.h"
#include "audio/audio_processor.h"
#include "audio/dsp_engine.h"
#include "audio/level_meter.h"
#include "audio/loudness_meter.h"
#include "audio/now_playing_monitor.h"
#include "audio/silence_detector.h"
#include "audio/spectrum_analyzer.h"
#include "audio/stream_recorder.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/internal/broadcast_pipelines.h"
#include "broadcast/internal/connection_tracker.h"
#include "broadcast/internal/destination_session.h"
#include "broadcast/internal/hosted_streams.h"
#include "common/logging.h"
#include "encoding/encoding_pipeline.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/icecast_client.h"
#include "streaming/network_monitor.h"

#include <QDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace zelvor::broadcast {

ZELVOR_LOGGING_CATEGORY(lcBroadcast, "BroadcasterState")

using namespace Qt::StringLiterals;
using model::ConnectionStatus;
using model::StreamConfig;

namespace {

constexpr auto kTickInterval = std::chrono::seconds(1);
// The meters are copied into the model 15 times a second.
constexpr auto kMeterInterval = std::chrono::microseconds(1'000'000 / 15);
constexpr auto kTapDiagnosticDelay = std::chrono::seconds(1);
// A broadcast shorter than this leaves no summary.
constexpr double kSummaryMinimumSeconds = 10.0;

const QString kBroadcasterSource = u"Broadcaster"_s;

} // namespace

// ---- Start ----------------------------------------------------------------------------------

bool BroadcasterState::canStartStreaming() const
{
    if (!m_selectedSource) {
        return false;
    }
    return std::any_of(m_destinations.begin(), m_destinations.end(), [](const DestinationPtr& d) {
        const StreamConfig& config = d->config();
        return d->isEnabled() && !config.serverURL.isEmpty() &&
               (!config.streamKey.isEmpty() || !config.apiBaseURL.isEmpty());
    });
}

void BroadcasterState::startBroadcasting()
{
    if (m_isStreaming || m_isQuitting) {
        return;
    }
    const model::ServerDestinationList active = activeDestinations();
    if (active.isEmpty()) {
        surfaceError(u"No enabled server destinations"_s,
                     BroadcasterErrorSeverity::error,
                     kBroadcasterSource);
        return;
    }
    qCInfo(lcBroadcast, "Starting broadcast to %lld destination(s)...", qlonglong(active.size()));
    stopPreview();

    const std::uint64_t generation = ++m_broadcastGeneration;
    assign(m_isStreaming, true, &BroadcasterState::isStreamingChanged);
    setConnectionStatus(ConnectionStatus::connecting());
    m_streamStartTime = m_clock.wallNow();
    Q_EMIT streamStartTimeChanged();
    m_streamStartSteady = m_clock.steadyNow();
    if (m_dependencies.beginActivity) {
        m_activity = m_dependencies.beginActivity(u"Live audio broadcasting"_s);
    }

    // Every broadcast starts with the adaptive bitrate off, whatever was switched on before; the
    // pipelines add their groups and links to the measurement started here.
    m_adaptiveBitrateManager->setEnabled(false);
    m_adaptiveBitrateManager->start(int(active.first()->config().bitrate),
                                    internal::bitrateControl(active.first()->config().contentType));

    // One connection per enabled destination, made now and connected by the connect step.
    m_sessions.clear();
    m_removedDroppedFrames = 0;
    for (const DestinationPtr& destination : active) {
        auto session = std::make_shared<internal::DestinationSession>(generation);
        session->client = streaming::IcecastClient::create(
            m_clock, m_dependencies.icecastOptions, m_dependencies.networkThread);
        const common::MainThreadHop::Handle hop = m_hop.handle();
        session->client->setOnStateChange(
            [this, hop, generation, id = destination->id()](const ConnectionStatus& status) {
                hop.post([this, generation, id, status] {
                    onClientStateChange(generation, id, status);
                });
            });
        session->client->setOnAudioLostAtClose([this, hop, generation](std::int64_t frames) {
            hop.post([this, generation, frames] { onAudioLostAtClose(generation, frames); });
        });
        destination->setConnectionStatus(ConnectionStatus::connecting());
        m_sessions[destination->id()] = std::move(session);
    }

    startCapture();
    m_tapDiagnosticTimer =
        m_timers.start(kTapDiagnosticDelay, [this, generation] { showTapDiagnostic(generation); });
    startPipelines(active);

    nowPlayingMonitor().setEnabled(true);
    m_streamHealthModel->reset();
    m_streamHealthModel->setTargetBitrate(int(active.first()->config().bitrate));

    if (m_captureManager) {
        encoding::EncodingPipeline* pipeline = m_pipelines->primary();
        // The capture stops before the pipeline does, so the pipeline outlives every call.
        m_captureManager->setOnAudioBuffer(
            [pipeline](const common::AudioBuffer& buffer) { pipeline->processBuffer(buffer); });
    }

    connectDestinations(generation, active);

    repeatWhileLive(m_meterTimer, kMeterInterval, &BroadcasterState::updateLevels);
    m_listenerPollCounter = 0;
    m_connectedTime->reset();
    setConnectedDuration(0.0);
    repeatWhileLive(m_tickTimer, kTickInterval, &BroadcasterState::tick);
}

void BroadcasterState::startCapture()
{
    m_captureManager = std::make_unique<audio::AudioCaptureManager>(
        m_dependencies.audioBackend, m_dependencies.captureDriver, &m_clock);
    audio::AudioCaptureManager& capture = *m_captureManager;
    capture.setSystemGain(m_systemGain);
    capture.setMicGain(m_micGain);
    capture.setMicMuted(m_micMuted);
    capture.setDuckingEnabled(m_duckingEnabled);
    capture.setDuckAmount(m_duckAmount);
    capture.setSelectedMicDeviceUID(m_selectedMicDeviceUID);
    if (m_micEnabled) {
        // Fully in from the first buffer.
        capture.setMicFadeImmediate(1.0F);
    }
    const common::MainThreadHop::Handle hop = m_hop.handle();
    const std::uint64_t generation = m_broadcastGeneration;
    capture.setOnError([this, hop, generation](const QString& message) {
        hop.post([this, generation, message] {
            if (generation == m_broadcastGeneration && m_isStreaming) {
                surfaceError(message, BroadcasterErrorSeverity::error, kBroadcasterSource);
            }
        });
    });
    if (m_selectedSource) {
        capture.startCapture(*m_selectedSource, m_micEnabled);
    }
}

void BroadcasterState::startPipelines(const model::ServerDestinationList& active)
{
    internal::BroadcastPipelines::Primary primary;
    primary.normalizeLoudness = m_normalizeLoudness;
    primary.audioProcessor = m_audioProcessor;
    primary.streamRecorder = m_streamRecorder;
    primary.spectrumAnalyzer = m_spectrumAnalyzer;
    primary.captureRate = m_captureManager ? m_captureManager->captureSampleRate() : 48000.0;
    const common::MainThreadHop::Handle hop = m_hop.handle();
    const std::uint64_t generation = m_broadcastGeneration;
    primary.onFormatMismatch = [this, hop, generation](double rate, std::uint32_t channels) {
        hop.post([this, generation, rate, channels] {
            if (generation != m_broadcastGeneration || !m_isStreaming) {
                return;
            }
            surfaceError(u"Audio format mismatch: capture is %1Hz/%2ch, expected %3Hz/2ch. Stream "
                         "may be silent."_s.arg(qlonglong(rate))
                             .arg(channels)
                             .arg(encoding::EncodingPipeline::kProcessingSampleRate),
                         BroadcasterErrorSeverity::critical,
                         u"Audio"_s);
        });
    };
    primary.onBitrateChange = [this, hop, generation](int bitrate) {
        hop.post([this, generation, bitrate] {
            if (generation != m_broadcastGeneration || !m_isStreaming) {
                return;
            }
            m_streamHealthModel->setTargetBitrate(bitrate);
            qCInfo(lcBroadcast, "Adaptive bitrate changed to %ld kbps", long(bitrate / 1000));
        });
    };
    m_pipelines->start(active, primary);
}

void BroadcasterState::showTapDiagnostic(std::uint64_t generation)
{
    m_tapDiagnosticTimer = common::TimerQueue::TimerId::none;
    if (generation != m_broadcastGeneration || !m_captureManager) {
        return;
    }
    const QString text = m_captureManager->processTapDiagnostic();
    // A developer's line: logged, never shown, so it can neither teach users to ignore warnings
    // nor hide a real start error.
    qCInfo(lcBroadcast, "TAP DIAGNOSTIC: %s", qUtf8Printable(text));
}

BroadcasterState::SessionPtr BroadcasterState::currentSession(std::uint64_t generation,
                                                              const QUuid& destinationId) const
{
    if (generation != m_broadcastGeneration || !m_isStreaming) {
        return nullptr;
    }
    return sessionOf(destinationId);
}

BroadcasterState::SessionPtr BroadcasterState::sessionOf(const QUuid& destinationId) const
{
    const auto found = m_sessions.find(destinationId);
    return found == m_sessions.end() ? nullptr : found->second;
}

std::shared_ptr<streaming::IcecastClient>
BroadcasterState::clientOf(const DestinationPtr& destination) const
{
    const SessionPtr session = sessionOf(destination->id());
    return session ? session->client : nullptr;
}

int BroadcasterState::listenerSum() const
{
    int sum = 0;
    for (const DestinationPtr& destination : broadcastDestinations()) {
        sum += destination->listenerCount;
    }
    return sum;
}

// ---- Live timers -------------------------------------------------------------------------------

void BroadcasterState::repeatWhileLive(common::TimerQueue::TimerId& timer,
                                       std::chrono::steady_clock::duration interval,
                                       void (BroadcasterState::*work)(),
                                       std::optional<std::chrono::steady_clock::time_point> due)
{
    // Ends with the broadcast that started it: the stop stops the timer, and a start of another
    // broadcast meanwhile makes a leftover firing do nothing.
    const std::uint64_t generation = m_broadcastGeneration;
    const auto now = m_clock.steadyNow();
    // Each firing is due one interval after the one before, not after it came: a timer that came
    // a little late would otherwise make every later one as much later, and the meters' readings
    // would come ever more slowly than 15 a second and out of step with the glides that wait for
    // them. One that fell a whole interval behind (the machine was suspended) starts afresh.
    const auto next = due && *due + interval > now ? *due : now + interval;
    timer = m_timers.start(next - now, [this, &timer, interval, work, generation, next] {
        if (generation != m_broadcastGeneration || !m_isStreaming) {
            return;
        }
        repeatWhileLive(timer, interval, work, next + interval);
        (this->*work)();
    });
}

// ---- Audio lost at a close ----------------------------------------------------------------------

void BroadcasterState::onAudioLostAtClose(std::uint64_t generation, std::int64_t frames)
{
    if (m_isStreaming && generation == m_broadcastGeneration) {
        // Only a destination removed while live closes during the broadcast; the tick no longer
        // reads its client.
        m_removedDroppedFrames += frames;
        return;
    }
    // The connections close after the stop has made the summary, and may give up only after a
    // next broadcast has started: the loss belongs to the summary of the broadcast it happened
    // in, for as long as that summary is the last one.
    if (m_lastStreamSummary && m_lastStreamSummaryGeneration == generation) {
        const std::int64_t dropped = std::int64_t{m_lastStreamSummary->droppedFrames} + frames;
        m_lastStreamSummary->droppedFrames =
            int(std::min<std::int64_t>(dropped, std::numeric_limits<int>::max()));
        Q_EMIT lastStreamSummaryChanged();
    }
}

// ---- Destination status and reconnection --------------------------------------------------------

void BroadcasterState::onClientStateChange(std::uint64_t generation,
                                           const QUuid& destinationId,
                                           const ConnectionStatus& status)
{
    // A report of an earlier broadcast, or of a destination removed since, changes nothing.
    const SessionPtr session = currentSession(generation, destinationId);
    DestinationPtr destination;
    for (const DestinationPtr& d : m_destinations) {
        if (d->id() == destinationId) {
            destination = d;
        }
    }
    if (!session || !destination) {
        return;
    }
    const QString name = destination->name();
    switch (status.kind) {
    case ConnectionStatus::Kind::reconnecting:
        qCInfo(lcBroadcast,
               "%s: reconnecting %ld/%ld",
               qUtf8Printable(name),
               long(status.attempt),
               long(status.maxAttempts));
        break;
    case ConnectionStatus::Kind::error:
        destination->lastErrorMessage = status.message;
        qCCritical(lcBroadcast, "%s: %s", qUtf8Printable(name), qUtf8Printable(status.message));
        break;
    case ConnectionStatus::Kind::connected: {
        destination->lastErrorMessage.reset();
        // The client has written its pipeline's header itself, before any audio.
        const encoding::EncodingPipeline* pipeline =
            m_pipelines->pipelineOf(destination->config().contentType);
        if (pipeline && pipeline->pendingHeader()) {
            qCInfo(lcBroadcast, "Ogg header flushed to server");
        }
        // What was kept while the destination was not connected is dropped, not sent: the
        // listeners hear live audio from here on.
        session->sendBuffer.clear();
        qCInfo(lcBroadcast, "Connected to %s", qUtf8Printable(name));
        break;
    }
    case ConnectionStatus::Kind::disconnected:
    case ConnectionStatus::Kind::connecting:
        break;
    }
    destination->setConnectionStatus(status);
    session->isConnected.store(status.kind == ConnectionStatus::Kind::connected,
                               std::memory_order_release);
    Q_EMIT destinationsChanged();
    updateAggregateStatus();

    updateConnectedTime();

    if (status.kind == ConnectionStatus::Kind::connected) {
        // A mount that has just (re)connected has no title: it gets the one on air now, so a
        // title typed before going live, or before a blip, reaches the listeners.
        const QString title = m_currentMetadata.icyTitle();
        if (!title.isEmpty() && session->client) {
            session->client->updateMetadata(title);
        }
    }
    // A first attempt ends connected or with an error (a retry after it is announced later).
    if (status.kind == ConnectionStatus::Kind::connected ||
        status.kind == ConnectionStatus::Kind::error) {
        firstAttemptEnded(destinationId, status.kind == ConnectionStatus::Kind::connected);
    }

    if (status.kind == ConnectionStatus::Kind::reconnecting) {
        startReconnectCountdown(status.retryInterval);
    } else {
        const model::ServerDestinationList live = broadcastDestinations();
        const bool anyReconnecting =
            std::any_of(live.begin(), live.end(), [](const DestinationPtr& d) {
                return d->connectionStatus().kind == ConnectionStatus::Kind::reconnecting;
            });
        if (!anyReconnecting) {
            stopReconnectCountdown();
        }
    }
}

void BroadcasterState::updateAggregateStatus()
{
    QList<ConnectionStatus> statuses;
    for (const DestinationPtr& destination : broadcastDestinations()) {
        statuses.append(destination->connectionStatus());
    }
    setConnectionStatus(internal::overallStatus(statuses));
}

void BroadcasterState::updateConnectedTime()
{
    // An interval opens when the broadcast as a whole becomes connected and closes when it stops
    // being so; the tick shows an open one growing.
    const auto now = m_clock.steadyNow();
    m_connectedTime->update(m_connectionStatus.kind == ConnectionStatus::Kind::connected, now);
    if (!m_connectedTime->isOpen()) {
        setConnectedDuration(m_connectedTime->seconds(now));
    }
}

void BroadcasterState::startReconnectCountdown(double intervalSeconds)
{
    stopReconnectCountdown();
    setReconnectCountdown(m_countdown->start(intervalSeconds, m_clock.steadyNow()));
    m_countdownTimer = m_timers.start(kTickInterval, [this] { reconnectCountdownTick(); });
}

void BroadcasterState::reconnectCountdownTick()
{
    m_countdownTimer = common::TimerQueue::TimerId::none;
    if (!m_countdown->isRunning()) {
        return;
    }
    const int seconds = m_countdown->tick(m_clock.steadyNow());
    if (seconds < 1) {
        stopReconnectCountdown();
        return;
    }
    setReconnectCountdown(seconds);
    m_countdownTimer = m_timers.start(kTickInterval, [this] { reconnectCountdownTick(); });
}

void BroadcasterState::stopReconnectCountdown()
{
    m_timers.stop(m_countdownTimer);
    m_countdownTimer = common::TimerQueue::TimerId::none;
    m_countdown->stop();
    setReconnectCountdown(0);
}

void BroadcasterState::cancelReconnection()
{
    for (const DestinationPtr& destination : broadcastDestinations()) {
        const SessionPtr session = sessionOf(destination->id());
        if (session && session->client) {
            session->client->cancelReconnection();
            session->isConnected.store(false, std::memory_order_release);
        }
        destination->setConnectionStatus(ConnectionStatus::disconnected());
    }
    Q_EMIT destinationsChanged();
    stopReconnectCountdown();
    updateAggregateStatus();
    updateConnectedTime();
}

void BroadcasterState::retryConnection()
{
    stopReconnectCountdown();
    for (const DestinationPtr& destination : broadcastDestinations()) {
        if (destination->connectionStatus().kind == ConnectionStatus::Kind::connected) {
            continue;
        }
        if (const auto client = clientOf(destination)) {
            client->retryNow();
        }
    }
}

void BroadcasterState::setConnectionStatus(const ConnectionStatus& status)
{
    assign(m_connectionStatus, status, &BroadcasterState::connectionStatusChanged);
}

void BroadcasterState::setReconnectCountdown(int seconds)
{
    assign(m_reconnectCountdown, seconds, &BroadcasterState::reconnectCountdownChanged);
}

void BroadcasterState::setConnectedDuration(double seconds)
{
    assign(m_connectedDuration, seconds, &BroadcasterState::connectedDurationChanged);
}

void BroadcasterState::setStreamDuration(double seconds)
{
    assign(m_streamDuration, seconds, &BroadcasterState::streamDurationChanged);
}

// ---- Connections and hosted streams -------------------------------------------------------------

void BroadcasterState::connectDestinations(std::uint64_t generation,
                                           const model::ServerDestinationList& active)
{
    // Every destination at once: a plain one connects now, a hosted one once the service has
    // started its stream. When every first attempt has ended, a broadcast whose every
    // destination has failed says so.
    m_firstAttempts.clear();
    for (const DestinationPtr& destination : active) {
        m_firstAttempts[destination->id()] = std::nullopt;
    }
    for (const DestinationPtr& destination : active) {
        if (destination->isAPIBacked()) {
            m_hostedStreams->start(generation, destination, m_currentMetadata, m_authToken);
        } else {
            connectDestination(generation, destination);
        }
    }
}

std::unique_ptr<internal::HostedStreams> BroadcasterState::makeHostedStreams()
{
    return std::make_unique<internal::HostedStreams>(
        m_clock,
        m_dependencies.streamAPIOptions,
        *m_dependencies.settings,
        internal::HostedStreams::Controller{
            .sessionOf = [this](const QUuid& id) { return sessionOf(id); },
            .currentSession = [this](std::uint64_t generation,
                                     const QUuid& id) { return currentSession(generation, id); },
            .generation = [this] { return m_broadcastGeneration; },
            .connect =
                [this](std::uint64_t generation, const DestinationPtr& destination) {
                    connectDestination(generation, destination);
                },
            .reportError =
                [this](const QString& message) {
                    surfaceError(message, BroadcasterErrorSeverity::error, kBroadcasterSource);
                },
            .listenersChanged =
                [this] {
                    assign(m_listenerCount, listenerSum(), &BroadcasterState::listenerCountChanged);
                },
        });
}

void BroadcasterState::connectDestination(std::uint64_t generation,
                                          const DestinationPtr& destination)
{
    const SessionPtr session = currentSession(generation, destination->id());
    if (!session) {
        return;
    }
    const StreamConfig& config =
        session->hostedConfig ? *session->hostedConfig : destination->config();
    if (destination->isAPIBacked() && config.streamKey.isEmpty()) {
        destination->setConnectionStatus(ConnectionStatus::error(u"No stream key available"_s));
        qCCritical(lcBroadcast,
                   "%s: Skipping connection — no stream key after API setup",
                   qUtf8Printable(destination->name()));
        Q_EMIT destinationsChanged();
        updateAggregateStatus();
        firstAttemptEnded(destination->id(), false);
    } else if (session->client) {
        session->client->connect(config);
    }
}

void BroadcasterState::firstAttemptEnded(const QUuid& destinationId, bool connected)
{
    const auto attempt = m_firstAttempts.find(destinationId);
    if (attempt == m_firstAttempts.end() || attempt->second) {
        return;
    }
    attempt->second = connected;
    checkFirstAttempts();
}

void BroadcasterState::checkFirstAttempts()
{
    // Once per broadcast, when the server of every destination still in it has answered or its
    // attempt has failed; a destination still trying is not failed.
    if (!m_isStreaming || m_firstAttempts.empty()) {
        return;
    }
    const bool pending = std::any_of(m_firstAttempts.begin(),
                                     m_firstAttempts.end(),
                                     [](const auto& attempt) { return !attempt.second; });
    if (pending) {
        return;
    }
    const bool allFailed = std::none_of(m_firstAttempts.begin(),
                                        m_firstAttempts.end(),
                                        [](const auto& attempt) { return *attempt.second; });
    m_firstAttempts.clear();
    if (allFailed) {
        surfaceError(u"All servers failed to connect. Check your connection settings."_s,
                     BroadcasterErrorSeverity::critical,
                     u"Connection"_s);
    }
}

// ---- Metadata -----------------------------------------------------------------------------------

void BroadcasterState::updateMetadata(const StreamMetadata& metadata)
{
    assign(m_currentMetadata, metadata, &BroadcasterState::currentMetadataChanged);

    // The title to every connected server; one that is not connected gets the next update.
    const QString title = metadata.icyTitle();
    for (const DestinationPtr& destination : broadcastDestinations()) {
        const auto client = clientOf(destination);
        if (client && destination->connectionStatus().kind == ConnectionStatus::Kind::connected) {
            client->updateMetadata(title);
        }
    }
    m_hostedStreams->updateMetadata(broadcastDestinations(), metadata);
}

// ---- Stop --------------------------------------------------------------------------------------

void BroadcasterState::stopBroadcasting()
{
    if (!m_isStreaming) {
        return;
    }
    qCInfo(lcBroadcast, "Stopping broadcast...");

    // The capture stops first: until it has, its cycles go on, and what they lose (the silence
    // that stands in for a lost capture, a gap) goes into the log's lines at its stop. The figures
    // are read after it, as they stand at the stop, not at the last tick: a loss since then counts
    // too, and they agree with the log to the frame.
    if (m_captureManager) {
        m_captureManager->stopCapture();
    }
    m_streamHealthModel->setDroppedFrames(droppedFramesSoFar());
    StreamSummary summary;
    summary.totalDuration = m_streamDuration;
    summary.connectedDuration = m_connectedDuration;
    summary.peakListeners = m_peakListenerCount;
    const QList<int> history = m_streamHealthModel->bitrateHistory();
    if (history.isEmpty()) {
        summary.averageBitrate = m_streamHealthModel->currentBitrate();
    } else {
        std::int64_t sum = 0;
        for (const int bitrate : history) {
            sum += bitrate;
        }
        // A whole number, as the samples are.
        const std::int64_t mean = sum / history.size();
        summary.averageBitrate = double(mean);
    }
    summary.droppedFrames = int(
        std::min<qint64>(m_streamHealthModel->droppedFrames(), std::numeric_limits<int>::max()));
    summary.integratedLoudness = m_integratedLUFS;
    summary.codec = model::displayName(streamConfig().contentType);
    summary.destinationCount = int(broadcastDestinations().size());
    if (m_isRecording) {
        summary.recordingURL = m_streamRecorder->currentFileURL();
    }
    if (m_streamDuration > kSummaryMinimumSeconds) {
        m_lastStreamSummary = summary;
        m_lastStreamSummaryGeneration = m_broadcastGeneration;
        Q_EMIT lastStreamSummaryChanged();
        setShowStreamSummary(true);
    }

    m_hostedStreams->endAll(m_destinations);
    assign(m_isStreaming, false, &BroadcasterState::isStreamingChanged);
    setConnectionStatus(ConnectionStatus::disconnected());
    m_timers.stop(m_meterTimer);
    m_timers.stop(m_tickTimer);
    m_timers.stop(m_tapDiagnosticTimer);
    m_meterTimer = m_tickTimer = m_tapDiagnosticTimer = common::TimerQueue::TimerId::none;
    m_hostedStreams->forgetListenerPolls();
    stopReconnectCountdown();
    nowPlayingMonitor().setEnabled(false);
    m_adaptiveBitrateManager->stop();
    if (m_isRecording) {
        m_streamRecorder->stopRecording();
        setIsRecording(false);
    }

    m_captureManager.reset();
    // The encoders' last bytes (for Ogg the end-of-stream page) reach every connected server
    // before any connection closes; each connection then closes once they have left.
    m_pipelines->stop();

    for (const DestinationPtr& destination : m_destinations) {
        if (const auto client = clientOf(destination)) {
            client->disconnect();
        }
        destination->setConnectionStatus(ConnectionStatus::disconnected());
        destination->listenerCount = 0;
        destination->lastErrorMessage.reset();
        destination->activeStreamId.reset();
    }
    m_sessions.clear();
    Q_EMIT destinationsChanged();
    m_hostedStreams->forgetActiveStream();
    m_firstAttempts.clear();
    m_listenerPollCounter = 0;

    m_streamStartTime.reset();
    m_streamStartSteady.reset();
    Q_EMIT streamStartTimeChanged();
    resetLiveFigures();
    m_activity.reset();
}

void BroadcasterState::resetLiveFigures()
{
    setStreamDuration(0.0);
    m_connectedTime->reset();
    setConnectedDuration(0.0);
    assign(m_listenerCount, 0, &BroadcasterState::listenerCountChanged);

    setLevels(audio::LevelMeter::Levels{});
    setLoudness(audio::LoudnessMeter::Readings{});
    m_spectrumAnalyzer->reset();
    assign(m_spectrumBands,
           QList<float>(kSpectrumBandCount, kSpectrumFloor),
           &BroadcasterState::spectrumBandsChanged);
    m_silenceDetector->reset();
    assign(m_isSilenceDetected, false, &BroadcasterState::isSilenceDetectedChanged);
    assign(m_silenceDurationSeconds, 0.0, &BroadcasterState::silenceDurationSecondsChanged);
    assign(m_peakListenerCount, 0, &BroadcasterState::peakListenerCountChanged);
    setHealthWarningMessage(std::nullopt);
    m_previousQualityTier = streaming::QualityTier::unknown;
}

} // namespace zelvor::broadcast
