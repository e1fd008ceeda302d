// BroadcasterState: the broadcast itself. Start and fan-out of the encoded audio, each
// destination's status and reconnection, the connections and hosted streams, the one-second tick
// and the stop with its summary.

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
#include "broadcast/internal/destination_session.h"
#include "broadcast/internal/diagnostic_copy.h"
#include "broadcast/internal/send_route.h"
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
using ContentType = model::StreamConfig::ContentType;

namespace {

constexpr auto kTickInterval = std::chrono::seconds(1);
// The meters are copied into the model 15 times a second.
constexpr auto kMeterInterval = std::chrono::microseconds(1'000'000 / 15);
constexpr auto kTapDiagnosticDelay = std::chrono::seconds(1);
// A broadcast shorter than this leaves no summary.
constexpr double kSummaryMinimumSeconds = 10.0;

const QString kBroadcasterSource = u"Broadcaster"_s;

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The rate of a pipeline's encoder: Opus only runs at 48000 Hz; MP3 and AAC run at the rate of
// the broadcast, which is 48000 Hz when its first destination is Opus, else 44100 Hz.
double encoderRate(ContentType codec, ContentType primary)
{
    if (codec == ContentType::opus || primary == ContentType::opus) {
        return 48000.0;
    }
    return 44100.0;
}

QString trimmedMountpoint(const QString& mountpoint)
{
    qsizetype begin = 0;
    qsizetype end = mountpoint.size();
    while (begin < end && mountpoint.at(begin) == u'/') {
        ++begin;
    }
    while (end > begin && mountpoint.at(end - 1) == u'/') {
        --end;
    }
    return mountpoint.mid(begin, end - begin);
}

/// The connections that follow one encoder's bitrate.
using StreamClients = std::vector<std::weak_ptr<streaming::IcecastClient>>;

/// The connections of those of `destinations` that stream `codec`.
StreamClients
clientsOf(const model::ServerDestinationList& destinations,
          ContentType codec,
          const std::map<QUuid, std::shared_ptr<internal::DestinationSession>>& sessions)
{
    StreamClients clients;
    for (const auto& destination : destinations) {
        if (destination->config().contentType == codec) {
            clients.push_back(sessions.at(destination->id())->client);
        }
    }
    return clients;
}

/// Tells each connection the bitrate its encoder now sends at, at which it counts the waiting
/// bytes that belong to no chunk as audio.
void followBitrate(const StreamClients& clients, int bitrate)
{
    for (const auto& weak : clients) {
        if (const auto client = weak.lock()) {
            client->setStreamBitrate(bitrate);
        }
    }
}

/// Whether the adaptive bitrate may step the pipeline of `codec`: only one that follows bitrate
/// changes is graded, so that every figure names the bitrate really sent.
streaming::AdaptiveBitrateManager::Bitrate bitrateControl(ContentType codec)
{
    return encoding::EncodingPipeline::followsBitrateChanges(codec)
               ? streaming::AdaptiveBitrateManager::Bitrate::adjustable
               : streaming::AdaptiveBitrateManager::Bitrate::fixed;
}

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
    if (m_isStreaming) {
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
                                    bitrateControl(active.first()->config().contentType));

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
        destination->setConnectionStatus(ConnectionStatus::connecting());
        m_sessions[destination->id()] = std::move(session);
    }

    startCapture();
    m_tapDiagnosticTimer =
        m_timers.start(kTapDiagnosticDelay, [this, generation] { showTapDiagnostic(generation); });
    startPipelines(active);

    // The primary encoder follows the worst link of its own destinations.
    const std::weak_ptr<encoding::EncodingPipeline> primary = m_encodingPipeline;
    const common::MainThreadHop::Handle hop = m_hop.handle();
    const StreamClients primaryClients =
        clientsOf(active, active.first()->config().contentType, m_sessions);
    m_adaptiveBitrateManager->setOnBitrateChange(
        [this, primary, primaryClients, hop, generation](int bitrate) {
            if (const auto pipeline = primary.lock()) {
                pipeline->updateBitrate(bitrate);
            }
            followBitrate(primaryClients, bitrate);
            hop.post([this, generation, bitrate] {
                if (generation != m_broadcastGeneration || !m_isStreaming) {
                    return;
                }
                m_streamHealthModel->setTargetBitrate(bitrate);
                qCInfo(lcBroadcast, "Adaptive bitrate changed to %ld kbps", long(bitrate / 1000));
            });
        });
    nowPlayingMonitor().setEnabled(true);
    m_streamHealthModel->reset();
    m_streamHealthModel->setTargetBitrate(int(active.first()->config().bitrate));

    if (m_captureManager) {
        encoding::EncodingPipeline* pipeline = m_encodingPipeline.get();
        // The capture stops before the pipeline does, so the pipeline outlives every call.
        m_captureManager->setOnAudioBuffer(
            [pipeline](const common::AudioBuffer& buffer) { pipeline->processBuffer(buffer); });
    }

    connectDestinations(generation, active);

    repeatWhileLive(m_meterTimer, kMeterInterval, &BroadcasterState::updateLevels);
    m_listenerPollCounter = 0;
    m_connectedTime.reset();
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
    const ContentType primaryCodec = active.first()->config().contentType;
    const double streamRate = encoderRate(primaryCodec, primaryCodec);
    qCInfo(lcBroadcast,
           "Capture: %fHz → Encoding: %fHz (%s) / %uch",
           m_captureManager ? m_captureManager->captureSampleRate() : 48000.0,
           streamRate,
           qUtf8Printable(model::displayName(primaryCodec)),
           2U);

    // The codec groups, each in list order; the codecs in the order of their MIME texts.
    std::map<QString, QList<DestinationPtr>> groups;
    for (const DestinationPtr& destination : active) {
        groups[model::rawValue(destination->config().contentType)].append(destination);
    }
    const auto routeFor = [this](const QList<DestinationPtr>& group) {
        QList<SessionPtr> sessions;
        for (const DestinationPtr& destination : group) {
            sessions.append(m_sessions.at(destination->id()));
        }
        return internal::SendRoute(std::move(sessions), m_diagnosticCopy);
    };
    // The adaptive bitrate grades each link by how much of what it took it carried; each
    // codec's links form the group its own encoder follows.
    const auto attachLinks = [this](const QList<DestinationPtr>& group,
                                    streaming::AdaptiveBitrateManager::GroupId groupId) {
        for (const DestinationPtr& destination : group) {
            m_sessions.at(destination->id())
                ->attachLink(m_adaptiveBitrateManager->addLink(groupId));
        }
    };
    // Each connection of a group starts every stream with its pipeline's header.
    const auto giveHeader = [this](const QList<DestinationPtr>& group,
                                   const encoding::EncodingPipeline& pipeline) {
        const std::optional<QByteArray> header = pipeline.pendingHeader();
        for (const DestinationPtr& destination : group) {
            m_sessions.at(destination->id())->client->setStreamHeader(header);
        }
    };

    // The diagnostic copy goes with the logs: no player can read it, so it has no place among
    // the user's recordings.
    m_diagnosticCopy.reset();
    if (!m_dependencies.diagnosticsDirectory.isEmpty()) {
        m_diagnosticCopy =
            std::make_shared<internal::DiagnosticCopy>(m_dependencies.diagnosticsDirectory);
        qCInfo(lcBroadcast,
               "Debug dump: %s handle=%d",
               qUtf8Printable(m_diagnosticCopy->path()),
               int(m_diagnosticCopy->isOpen()));
    }

    const QList<DestinationPtr>& primaryGroup = groups.at(model::rawValue(primaryCodec));
    auto primary = std::make_shared<encoding::EncodingPipeline>();
    primary->setNormalizeLoudness(m_normalizeLoudness);
    primary->setAudioProcessor(m_audioProcessor);
    primary->setStreamRecorder(m_streamRecorder);
    primary->setSpectrumAnalyzer(m_spectrumAnalyzer);
    // A new engine: nothing loaded into the last broadcast's carries over.
    m_dspEngine = std::make_shared<audio::DspEngine>(
        double(encoding::EncodingPipeline::kProcessingSampleRate),
        std::uint32_t(encoding::EncodingPipeline::kProcessingChannels));
    primary->setDspEngine(m_dspEngine);
    const common::MainThreadHop::Handle hop = m_hop.handle();
    const std::uint64_t generation = m_broadcastGeneration;
    primary->setOnFormatMismatch([this, hop, generation](double rate, std::uint32_t channels) {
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
    });
    m_encodingPipeline = primary;

    m_secondaryPipelines.clear();
    for (const auto& [mime, group] : groups) {
        const ContentType codec = group.first()->config().contentType;
        if (codec == primaryCodec) {
            continue;
        }
        auto secondary = std::make_shared<encoding::EncodingPipeline>();
        const std::weak_ptr<encoding::EncodingPipeline> weakSecondary = secondary;
        StreamClients clients = clientsOf(group, codec, m_sessions);
        attachLinks(group,
                    m_adaptiveBitrateManager->addGroup(
                        int(group.first()->config().bitrate),
                        bitrateControl(codec),
                        [weakSecondary, clients = std::move(clients)](int bitrate) {
                            if (const auto pipeline = weakSecondary.lock()) {
                                pipeline->updateBitrate(bitrate);
                            }
                            followBitrate(clients, bitrate);
                        }));
        secondary->start(
            encoderRate(codec, primaryCodec), 2, routeFor(group), group.first()->config());
        giveHeader(group, *secondary);
        m_secondaryPipelines[codec] = std::move(secondary);
        qCInfo(lcBroadcast,
               "Created secondary pipeline for %s",
               qUtf8Printable(model::displayName(codec)));
    }
    // A secondary whose encoder runs at the primary's converted rate takes the primary's
    // conversion; the others take the processed audio at the processing rate. Either way they
    // wake once the primary has handed on a run of buffers, and the primary, which holds them,
    // stops them once it has stopped.
    const double primaryRate = encoderRate(primaryCodec, primaryCodec);
    for (const auto& [codec, pipeline] : m_secondaryPipelines) {
        const bool sharesConversion =
            primaryRate != double(encoding::EncodingPipeline::kProcessingSampleRate) &&
            encoderRate(codec, primaryCodec) == primaryRate;
        primary->addSecondary(pipeline,
                              sharesConversion
                                  ? encoding::EncodingPipeline::SecondaryInput::converted
                                  : encoding::EncodingPipeline::SecondaryInput::processed);
    }
    attachLinks(primaryGroup, streaming::AdaptiveBitrateManager::kPrimaryGroup);
    primary->start(encoderRate(primaryCodec, primaryCodec),
                   2,
                   routeFor(primaryGroup),
                   active.first()->config());
    giveHeader(primaryGroup, *primary);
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

std::shared_ptr<account::StreamAPIClient>
BroadcasterState::hostedStreamOf(const DestinationPtr& destination) const
{
    const SessionPtr session = sessionOf(destination->id());
    return session && destination->activeStreamId ? session->streamAPIClient : nullptr;
}

int BroadcasterState::listenerSum() const
{
    int sum = 0;
    for (const DestinationPtr& destination : broadcastDestinations()) {
        sum += destination->listenerCount;
    }
    return sum;
}

// ---- The one-second tick -----------------------------------------------------------------------

void BroadcasterState::repeatWhileLive(common::TimerQueue::TimerId& timer,
                                       std::chrono::steady_clock::duration interval,
                                       void (BroadcasterState::*work)())
{
    // Ends with the broadcast that started it: the stop stops the timer, and a start of another
    // broadcast meanwhile makes a leftover firing do nothing.
    const std::uint64_t generation = m_broadcastGeneration;
    timer = m_timers.start(interval, [this, &timer, interval, work, generation] {
        if (generation != m_broadcastGeneration || !m_isStreaming) {
            return;
        }
        repeatWhileLive(timer, interval, work);
        (this->*work)();
    });
}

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
    if (!m_encodingPipeline) {
        return;
    }
    setLevels(m_encodingPipeline->levelMeter().levels());
    setLoudness(m_encodingPipeline->loudnessMeter().readings());
    // A switched-off analyser leaves the bands where they were.
    if (m_spectrumAnalyzer->isEnabled()) {
        const audio::SpectrumAnalyzer::Bands bands = m_spectrumAnalyzer->bands();
        assign(m_spectrumBands,
               QList<float>(bands.begin(), bands.end()),
               &BroadcasterState::spectrumBandsChanged);
    }
}

void BroadcasterState::tick()
{
    if (!m_streamStartSteady) {
        return;
    }
    const auto now = m_clock.steadyNow();
    setStreamDuration(secondsBetween(*m_streamStartSteady, now));
    if (m_connectedTime.isOpen()) {
        setConnectedDuration(m_connectedTime.seconds(now));
    }

    // Health: what the connection of every destination of the broadcast is doing, how much
    // waits unsent, and how much audio was dropped, then one sample.
    streaming::StreamHealthModel::GradingInputs inputs;
    std::int64_t dropped = 0;
    for (const DestinationPtr& destination : broadcastDestinations()) {
        inputs.destinationStatuses.append(destination->connectionStatus().kind);
        if (const auto client = clientOf(destination)) {
            inputs.backlogSeconds = std::max(inputs.backlogSeconds, client->backlog().seconds);
            dropped += client->droppedFrames();
        }
    }
    if (m_encodingPipeline) {
        dropped += m_encodingPipeline->droppedFrames();
    }
    for (const auto& [codec, pipeline] : m_secondaryPipelines) {
        dropped += pipeline->droppedFrames();
    }
    if (m_captureManager) {
        // Silence the capture filled in for audio that did not arrive in time.
        dropped += static_cast<std::int64_t>(m_captureManager->starvedFrames());
    }
    // What destinations removed during the broadcast dropped still counts.
    dropped += m_removedDroppedFrames;
    m_streamHealthModel->setGradingInputs(inputs);
    m_streamHealthModel->setDroppedFrames(dropped);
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
            pollListenerCount();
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
        if (m_encodingPipeline) {
            const ContentType codec = destination->config().contentType;
            const auto secondary = m_secondaryPipelines.find(codec);
            const encoding::EncodingPipeline* pipeline = secondary != m_secondaryPipelines.end()
                                                             ? secondary->second.get()
                                                             : m_encodingPipeline.get();
            if (pipeline->pendingHeader()) {
                qCInfo(lcBroadcast, "Ogg header flushed to server");
            }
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
    m_connectedTime.update(m_connectionStatus.kind == ConnectionStatus::Kind::connected, now);
    if (!m_connectedTime.isOpen()) {
        setConnectedDuration(m_connectedTime.seconds(now));
    }
}

void BroadcasterState::startReconnectCountdown(double intervalSeconds)
{
    stopReconnectCountdown();
    setReconnectCountdown(m_countdown.start(intervalSeconds, m_clock.steadyNow()));
    m_countdownTimer = m_timers.start(kTickInterval, [this] { reconnectCountdownTick(); });
}

void BroadcasterState::reconnectCountdownTick()
{
    m_countdownTimer = common::TimerQueue::TimerId::none;
    if (!m_countdown.isRunning()) {
        return;
    }
    const int seconds = m_countdown.tick(m_clock.steadyNow());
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
    m_countdown.stop();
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
            setUpHostedStream(generation, destination);
        } else {
            connectDestination(generation, destination);
        }
    }
}

std::shared_ptr<account::StreamAPIClient> BroadcasterState::makeStreamAPIClient(const QUrl& baseURL)
{
    // The access token goes only to the hosted service itself, over https; another API gets
    // no token.
    std::optional<QString> token =
        m_dependencies.streamAPIOptions.isTrusted(baseURL) ? m_authToken : std::nullopt;
    auto* client = new account::StreamAPIClient(
        baseURL, std::move(token), m_clock, m_dependencies.streamAPIOptions);
    // Deleted from the event loop: the last owner may be a reply handler of the client itself.
    // A client still alive when this controller goes has been deleted by it already.
    const QPointer<account::StreamAPIClient> guard(client);
    std::erase_if(m_streamAPIClients, [](const auto& made) { return made.isNull(); });
    m_streamAPIClients.push_back(guard);
    return {client, [guard](account::StreamAPIClient*) {
                if (guard) {
                    guard->deleteLater();
                }
            }};
}

void BroadcasterState::endHostedStream(const std::shared_ptr<account::StreamAPIClient>& client,
                                       const QString& streamId,
                                       const QString& destinationName)
{
    ++m_hostedStreamsEnding;
    const QPointer<BroadcasterState> self(this);
    // Nobody waits for it; the reply handler keeps the client until it has run.
    client->endStream(streamId,
                      [self, client, streamId, destinationName](
                          const common::Expected<void, account::StreamAPIError>& done) {
                          if (self) {
                              --self->m_hostedStreamsEnding;
                          }
                          if (done) {
                              qCInfo(lcBroadcast,
                                     "Stream session ended via API (id: %s, destination: %s)",
                                     qUtf8Printable(streamId),
                                     qUtf8Printable(destinationName));
                          } else {
                              qCCritical(lcBroadcast,
                                         "Failed to end stream session for %s: %s",
                                         qUtf8Printable(destinationName),
                                         qUtf8Printable(done.error().description()));
                          }
                      });
}

void BroadcasterState::setUpHostedStream(std::uint64_t generation,
                                         const DestinationPtr& destination)
{
    const QString trimmed = destination->config().apiBaseURL.trimmed();
    const QUrl baseURL(trimmed, QUrl::StrictMode);
    if (!baseURL.isValid() || baseURL.scheme().isEmpty() || baseURL.host().isEmpty()) {
        QUrl shown(trimmed);
        shown.setUserInfo({});
        qCCritical(lcBroadcast,
                   "%s: Invalid API base URL '%s'",
                   qUtf8Printable(destination->name()),
                   qUtf8Printable(shown.isValid() ? shown.toString() : u"(unreadable)"_s));
        connectDestination(generation, destination);
        return;
    }
    const std::shared_ptr<account::StreamAPIClient> client = makeStreamAPIClient(baseURL);
    const QString title =
        m_currentMetadata.title.isEmpty() ? u"Live Broadcast"_s : m_currentMetadata.title;
    const StreamMetadata metadata = m_currentMetadata;
    const QString fallbackId = trimmedMountpoint(destination->config().mountpoint);
    // A key the hosted service hands out goes only to the service's own Icecast server, whatever
    // server the destination names; another API's key goes to the destination's server.
    std::optional<model::StreamConfig> keyServer;
    if (m_dependencies.streamAPIOptions.isTrusted(baseURL)) {
        keyServer = model::ServerDestination::zelvorOnlineConfig(*m_dependencies.settings);
    }
    const QPointer<BroadcasterState> self(this);
    client->startStream(
        title,
        QString(),
        metadata.genre,
        [self, client, generation, destination, title, metadata, fallbackId, keyServer](
            const common::Expected<account::StreamInfo, account::StreamAPIError>& answer) {
            if (!self) {
                return;
            }
            const SessionPtr session = self->currentSession(generation, destination->id());
            if (!session) {
                // The broadcast it was for has ended: its hosted stream ends too, and nothing
                // of this broadcast changes.
                if (answer && account::StreamAPIClient::isValidStreamId(answer->resolvedId())) {
                    self->endHostedStream(client, answer->resolvedId(), destination->name());
                }
                return;
            }
            session->streamAPIClient = client;
            if (answer) {
                const account::StreamInfo& info = *answer;
                destination->activeStreamId = info.resolvedId();
                if (info.mountpoint && !info.mountpoint->isEmpty()) {
                    destination->editConfig(
                        [&](StreamConfig& config) { config.mountpoint = *info.mountpoint; });
                    qCInfo(lcBroadcast,
                           "%s: Mountpoint from API: %s",
                           qUtf8Printable(destination->name()),
                           qUtf8Printable(*info.mountpoint));
                }
                const std::optional<QString> password = info.resolvedPassword();
                if (password && !password->isEmpty()) {
                    StreamConfig config = destination->config();
                    config.streamKey = *password;
                    if (keyServer) {
                        config.serverURL = keyServer->serverURL;
                        config.port = keyServer->port;
                        config.useTLS = keyServer->useTLS;
                    }
                    session->hostedConfig = std::move(config);
                    qCInfo(lcBroadcast,
                           "%s: Stream key from API (id: %s)",
                           qUtf8Printable(destination->name()),
                           qUtf8Printable(info.resolvedId()));
                }
                if (session->client) {
                    session->client->setIceMetadata(
                        streaming::IceMetadata{title, metadata.artist, metadata.genre});
                }
                self->m_streamAPIClient = client;
                self->m_activeStreamId = info.resolvedId();
            } else {
                destination->activeStreamId =
                    fallbackId.isEmpty() ? std::nullopt : std::optional<QString>(fallbackId);
                self->m_streamAPIClient = client;
                self->m_activeStreamId = destination->activeStreamId;
                const QString description = answer.error().description();
                self->surfaceError(destination->name() + u": Failed to start stream — "_s +
                                       description,
                                   BroadcasterErrorSeverity::error,
                                   kBroadcasterSource);
                qCCritical(lcBroadcast,
                           "%s: startStream failed: %s. Using mountpoint '%s' as fallback.",
                           qUtf8Printable(destination->name()),
                           qUtf8Printable(description),
                           qUtf8Printable(fallbackId));
            }
            self->connectDestination(generation, destination);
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

void BroadcasterState::pollListenerCount()
{
    for (const DestinationPtr& destination : broadcastDestinations()) {
        const std::shared_ptr<account::StreamAPIClient> client = hostedStreamOf(destination);
        if (!client) {
            continue;
        }
        // A newer poll of the same destination replaces this one: its answer is ignored.
        const std::uint64_t poll = ++m_listenerPollSerial;
        m_listenerPolls[destination->id()] = poll;
        const QPointer<BroadcasterState> self(this);
        const std::uint64_t generation = m_broadcastGeneration;
        client->getListenerCount(
            *destination->activeStreamId,
            [self, client, destination, poll, generation](
                const common::Expected<std::int64_t, account::StreamAPIError>& answer) {
                if (!self || generation != self->m_broadcastGeneration) {
                    return;
                }
                const auto latest = self->m_listenerPolls.find(destination->id());
                if (latest == self->m_listenerPolls.end() || latest->second != poll) {
                    return;
                }
                if (!answer) {
                    qCDebug(lcBroadcast,
                            "Listener count poll failed for %s: %s",
                            qUtf8Printable(destination->name()),
                            qUtf8Printable(answer.error().description()));
                    return;
                }
                destination->listenerCount =
                    int(std::clamp<std::int64_t>(*answer, 0, std::numeric_limits<int>::max()));
                self->assign(self->m_listenerCount,
                             self->listenerSum(),
                             &BroadcasterState::listenerCountChanged);
            });
    }
}

void BroadcasterState::endStreamSessions()
{
    for (const DestinationPtr& destination : m_destinations) {
        endHostedStreamOf(destination);
    }
}

void BroadcasterState::endHostedStreamOf(const DestinationPtr& destination)
{
    if (const std::shared_ptr<account::StreamAPIClient> client = hostedStreamOf(destination)) {
        endHostedStream(client, *destination->activeStreamId, destination->name());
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
    updateStreamAPIMetadata(metadata);
}

void BroadcasterState::updateStreamAPIMetadata(const StreamMetadata& metadata)
{
    for (const DestinationPtr& destination : broadcastDestinations()) {
        const std::shared_ptr<account::StreamAPIClient> client = hostedStreamOf(destination);
        if (!client) {
            continue;
        }
        const QString name = destination->name();
        client->updateMetadata(
            *destination->activeStreamId,
            metadata.title,
            metadata.artist,
            metadata.genre,
            [client, name, metadata](const common::Expected<void, account::StreamAPIError>& done) {
                if (done) {
                    qCDebug(lcBroadcast,
                            "Stream API metadata updated on %s: %s - %s",
                            qUtf8Printable(name),
                            qUtf8Printable(metadata.artist),
                            qUtf8Printable(metadata.title));
                } else {
                    qCDebug(lcBroadcast,
                            "Stream API metadata update failed on %s: %s",
                            qUtf8Printable(name),
                            qUtf8Printable(done.error().description()));
                }
            });
    }
}

// ---- Stop --------------------------------------------------------------------------------------

void BroadcasterState::stopBroadcasting()
{
    if (!m_isStreaming) {
        return;
    }
    qCInfo(lcBroadcast, "Stopping broadcast...");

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
        Q_EMIT lastStreamSummaryChanged();
        setShowStreamSummary(true);
    }

    endStreamSessions();
    assign(m_isStreaming, false, &BroadcasterState::isStreamingChanged);
    setConnectionStatus(ConnectionStatus::disconnected());
    m_timers.stop(m_meterTimer);
    m_timers.stop(m_tickTimer);
    m_timers.stop(m_tapDiagnosticTimer);
    m_meterTimer = m_tickTimer = m_tapDiagnosticTimer = common::TimerQueue::TimerId::none;
    m_listenerPolls.clear();
    stopReconnectCountdown();
    nowPlayingMonitor().setEnabled(false);
    m_adaptiveBitrateManager->stop();
    if (m_isRecording) {
        m_streamRecorder->stopRecording();
        setIsRecording(false);
    }

    if (m_captureManager) {
        m_captureManager->stopCapture();
        m_captureManager.reset();
    }
    // The encoders' last bytes (for Ogg the end-of-stream page) reach every connected server
    // before any connection closes; each connection then closes once they have left.
    // The primary stops its secondaries once it has handed them its last buffers.
    if (m_encodingPipeline) {
        m_encodingPipeline->stop();
        m_encodingPipeline.reset();
    }
    m_dspEngine.reset();
    m_secondaryPipelines.clear();
    m_diagnosticCopy.reset();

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
    m_streamAPIClient.reset();
    m_activeStreamId.reset();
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
    m_connectedTime.reset();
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
