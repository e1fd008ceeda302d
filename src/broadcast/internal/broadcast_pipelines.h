#pragma once

#include "model/server_destination.h"
#include "model/stream_config.h"
#include "streaming/adaptive_bitrate_manager.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace zelvor::audio {
class AudioProcessor;
class DspEngine;
class SpectrumAnalyzer;
class StreamRecorder;
} // namespace zelvor::audio

namespace zelvor::encoding {
class EncodingPipeline;
} // namespace zelvor::encoding

namespace zelvor::broadcast::internal {

class DiagnosticCopy;
struct DestinationSession;

/// The rate of a pipeline's encoder: Opus only runs at 48000 Hz; MP3 and AAC run at the rate of
/// the broadcast, which is 48000 Hz when its first destination (`primary`) is Opus, else 44100 Hz.
double encoderRate(model::StreamConfig::ContentType codec,
                   model::StreamConfig::ContentType primary);

/// Whether the adaptive bitrate may step the pipeline of `codec`: only one that follows bitrate
/// changes (Opus) is graded, so that every figure names the bitrate really sent.
streaming::AdaptiveBitrateManager::Bitrate bitrateControl(model::StreamConfig::ContentType codec);

/// The running broadcast's encoding pipelines and what they do for the destinations'
/// connections: one pipeline per codec (the first destination's codec is the primary, which
/// processes and meters; the others encode its audio), the route that takes each pipeline's
/// chunks to its destinations, the header each connection starts its streams with, which
/// connections follow which encoder's bitrate, and the links each connection hands to the
/// adaptive bitrate's grading (one group per codec).
///
/// Thread: main. The pipelines run on their own encoding workers; the bitrate followers run where
/// the adaptive bitrate reports a change.
class BroadcastPipelines final
{
public:
    using SessionPtr = std::shared_ptr<DestinationSession>;
    using Sessions = std::map<QUuid, SessionPtr>;

    /// What the primary pipeline is made with.
    struct Primary
    {
        bool normalizeLoudness = false;
        std::shared_ptr<audio::AudioProcessor> audioProcessor;
        std::shared_ptr<audio::StreamRecorder> streamRecorder;
        std::shared_ptr<audio::SpectrumAnalyzer> spectrumAnalyzer;
        /// The capture's rate, for the start's log line.
        double captureRate = 48000.0;
        /// Called on the primary's worker when the capture's format is not the one it processes.
        std::function<void(double rate, std::uint32_t channels)> onFormatMismatch;
        /// Called where the adaptive bitrate reports it, once the primary encoder and its
        /// connections follow a new bitrate.
        std::function<void(int bitrate)> onBitrateChange;
    };

    /// `sessions`: the running broadcast's sessions, by destination id, as the controller keeps
    /// them. `diagnosticsDirectory`: where each broadcast's diagnostic copy of the primary stream
    /// goes; none when empty. The adaptive bitrate and the sessions outlive this object.
    BroadcastPipelines(streaming::AdaptiveBitrateManager& adaptiveBitrate,
                       const Sessions& sessions,
                       QString diagnosticsDirectory);
    ~BroadcastPipelines();

    BroadcastPipelines(const BroadcastPipelines&) = delete;
    BroadcastPipelines& operator=(const BroadcastPipelines&) = delete;
    BroadcastPipelines(BroadcastPipelines&&) = delete;
    BroadcastPipelines& operator=(BroadcastPipelines&&) = delete;

    /// Starts the pipelines of a broadcast to `active` (not empty, in list order), each of which
    /// has its session (with its connection) by now; the adaptive bitrate has been started for
    /// it, and from now on each of its groups' changes reaches that codec's encoder and
    /// connections (the primary group's then `setup.onBitrateChange`). A new DSP engine and
    /// diagnostic copy come with them.
    void start(const model::ServerDestinationList& active, const Primary& setup);
    /// Stops the primary, which stops its secondaries once it has handed them its last buffers,
    /// and lets every pipeline, the DSP engine and the diagnostic copy go. Nothing when none runs.
    void stop();

    /// The running primary pipeline; none between broadcasts.
    encoding::EncodingPipeline* primary() const { return m_encodingPipeline.get(); }
    /// The running pipeline that encodes `codec`: a secondary of its own, else the primary; none
    /// between broadcasts.
    const encoding::EncodingPipeline* pipelineOf(model::StreamConfig::ContentType codec) const;
    /// The running broadcast's DSP engine; none between broadcasts.
    audio::DspEngine* dspEngine() const { return m_dspEngine.get(); }
    /// The frames every running pipeline has dropped.
    std::int64_t droppedFrames() const;

private:
    using DestinationPtr = std::shared_ptr<model::ServerDestination>;

    streaming::AdaptiveBitrateManager& m_adaptiveBitrateManager;
    const Sessions& m_sessions;
    const QString m_diagnosticsDirectory;
    std::shared_ptr<encoding::EncodingPipeline> m_encodingPipeline;
    std::map<model::StreamConfig::ContentType, std::shared_ptr<encoding::EncodingPipeline>>
        m_secondaryPipelines;
    std::shared_ptr<audio::DspEngine> m_dspEngine;
    std::shared_ptr<DiagnosticCopy> m_diagnosticCopy;
};

} // namespace zelvor::broadcast::internal
