// The running broadcast's encoding pipelines: their start, the routes, headers and links they
// give the destinations' connections, and which connections follow which encoder's bitrate.

#include "broadcast/internal/broadcast_pipelines.h"

#include "audio/dsp_engine.h"
#include "broadcast/internal/destination_session.h"
#include "broadcast/internal/diagnostic_copy.h"
#include "broadcast/internal/send_route.h"
#include "common/logging.h"
#include "encoding/encoding_pipeline.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/icecast_client.h"

#include <utility>
#include <vector>

namespace zelvor::broadcast::internal {

// A part of the controller: its lines are the controller's.
ZELVOR_LOGGING_CATEGORY(lcBroadcastPipelines, "BroadcasterState")

using ContentType = model::StreamConfig::ContentType;

namespace {

/// The connections that follow one encoder's bitrate.
using StreamClients = std::vector<std::weak_ptr<streaming::IcecastClient>>;

/// The connections of those of `destinations` that stream `codec`.
StreamClients clientsOf(const model::ServerDestinationList& destinations,
                        ContentType codec,
                        const BroadcastPipelines::Sessions& sessions)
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

} // namespace

streaming::AdaptiveBitrateManager::Bitrate bitrateControl(ContentType codec)
{
    return encoding::EncodingPipeline::followsBitrateChanges(codec)
               ? streaming::AdaptiveBitrateManager::Bitrate::adjustable
               : streaming::AdaptiveBitrateManager::Bitrate::fixed;
}

double encoderRate(ContentType codec, ContentType primary)
{
    if (codec == ContentType::opus || primary == ContentType::opus) {
        return 48000.0;
    }
    return 44100.0;
}

BroadcastPipelines::BroadcastPipelines(streaming::AdaptiveBitrateManager& adaptiveBitrate,
                                       const Sessions& sessions,
                                       QString diagnosticsDirectory)
    : m_adaptiveBitrateManager(adaptiveBitrate), m_sessions(sessions),
      m_diagnosticsDirectory(std::move(diagnosticsDirectory))
{}

BroadcastPipelines::~BroadcastPipelines() = default;

void BroadcastPipelines::start(const model::ServerDestinationList& active, const Primary& setup)
{
    const ContentType primaryCodec = active.first()->config().contentType;
    const double streamRate = encoderRate(primaryCodec, primaryCodec);
    qCInfo(lcBroadcastPipelines,
           "Capture: %fHz → Encoding: %fHz (%s) / %uch",
           setup.captureRate,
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
        return SendRoute(std::move(sessions), m_diagnosticCopy);
    };
    // The adaptive bitrate grades each link by how much of what it took it carried; each
    // codec's links form the group its own encoder follows.
    const auto attachLinks = [this](const QList<DestinationPtr>& group,
                                    streaming::AdaptiveBitrateManager::GroupId groupId) {
        for (const DestinationPtr& destination : group) {
            m_sessions.at(destination->id())->attachLink(m_adaptiveBitrateManager.addLink(groupId));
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
    if (!m_diagnosticsDirectory.isEmpty()) {
        m_diagnosticCopy = std::make_shared<DiagnosticCopy>(m_diagnosticsDirectory);
        qCInfo(lcBroadcastPipelines,
               "Debug dump: %s handle=%d",
               qUtf8Printable(m_diagnosticCopy->path()),
               int(m_diagnosticCopy->isOpen()));
    }

    const QList<DestinationPtr>& primaryGroup = groups.at(model::rawValue(primaryCodec));
    auto primary = std::make_shared<encoding::EncodingPipeline>();
    primary->setNormalizeLoudness(setup.normalizeLoudness);
    primary->setAudioProcessor(setup.audioProcessor);
    primary->setStreamRecorder(setup.streamRecorder);
    primary->setSpectrumAnalyzer(setup.spectrumAnalyzer);
    // A new engine: nothing loaded into the last broadcast's carries over.
    m_dspEngine = std::make_shared<audio::DspEngine>(
        double(encoding::EncodingPipeline::kProcessingSampleRate),
        std::uint32_t(encoding::EncodingPipeline::kProcessingChannels));
    primary->setDspEngine(m_dspEngine);
    primary->setOnFormatMismatch(setup.onFormatMismatch);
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
                    m_adaptiveBitrateManager.addGroup(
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
        qCInfo(lcBroadcastPipelines,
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

    // The primary encoder follows the worst link of its own destinations.
    const std::weak_ptr<encoding::EncodingPipeline> weakPrimary = m_encodingPipeline;
    const StreamClients primaryClients = clientsOf(active, primaryCodec, m_sessions);
    m_adaptiveBitrateManager.setOnBitrateChange(
        [weakPrimary, primaryClients, onBitrateChange = setup.onBitrateChange](int bitrate) {
            if (const auto pipeline = weakPrimary.lock()) {
                pipeline->updateBitrate(bitrate);
            }
            followBitrate(primaryClients, bitrate);
            onBitrateChange(bitrate);
        });
}

void BroadcastPipelines::stop()
{
    // The primary stops its secondaries once it has handed them its last buffers.
    if (m_encodingPipeline) {
        m_encodingPipeline->stop();
        m_encodingPipeline.reset();
    }
    m_dspEngine.reset();
    m_secondaryPipelines.clear();
    m_diagnosticCopy.reset();
}

const encoding::EncodingPipeline* BroadcastPipelines::pipelineOf(ContentType codec) const
{
    if (!m_encodingPipeline) {
        return nullptr;
    }
    const auto secondary = m_secondaryPipelines.find(codec);
    return secondary != m_secondaryPipelines.end() ? secondary->second.get()
                                                   : m_encodingPipeline.get();
}

std::int64_t BroadcastPipelines::droppedFrames() const
{
    std::int64_t dropped = 0;
    if (m_encodingPipeline) {
        dropped += m_encodingPipeline->droppedFrames();
    }
    for (const auto& [codec, pipeline] : m_secondaryPipelines) {
        dropped += pipeline->droppedFrames();
    }
    return dropped;
}

} // namespace zelvor::broadcast::internal
