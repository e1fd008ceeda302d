#pragma once

#include "common/audio_buffer.h"
#include "common/audio_frames.h"
#include "common/loss_stretch.h"
#include "model/stream_config.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zelvor::audio {
class AudioProcessor;
class DspEngine;
class LevelMeter;
class LoudnessMeter;
class SpectrumAnalyzer;
class StreamRecorder;
} // namespace zelvor::audio

namespace zelvor::common {
template <typename Tag>
class AudioHandOff;
} // namespace zelvor::common

namespace zelvor::encoding {

namespace internal {
class LoudnessNormalizer;
} // namespace internal
class StreamEncoder;
struct EncodedChunk;

/// Turns the audio of one broadcast into the encoded byte stream of one codec and hands every
/// encoded chunk to the send function given at start().
///
/// The primary pipeline (the codec of the first enabled destination) alone receives the
/// captured buffers. Each one is metered for level on the capture thread and copied into
/// storage made at construction; its own worker thread then runs the chain in this order: the
/// format check, loudness meter, spectrum, loudness normalisation toward -16 LUFS, the audio
/// processor, the DSP engine, the recorder, the secondary pipelines, onProcessedBuffer, and the
/// encoder. The meters thus see the signal before it is shaped; the recorder, the secondaries
/// and the encoder see it after.
///
/// A secondary pipeline (each further codec) belongs to its primary (addSecondary()) and only
/// encodes, on its own worker, the processed buffers the primary hands it. Handing a buffer over
/// wakes neither a secondary's worker nor the recorder's writer: the primary wakes them once it
/// has handed on everything it took in one wake-up (and within a long run, after each tenth of a
/// second of audio). They then wake once per run of the primary's work rather than once per
/// buffer, at the cost of waiting for the rest of that run (a millisecond or two).
///
/// The primary keeps its secondaries alive until it has stopped, and its stop() stops them once
/// it has handed them its last buffers; a secondary's own stop() does nothing while its primary
/// may still hand it buffers. So no buffer can reach a secondary after its worker's last drain,
/// whatever order the owners stop them in.
///
/// All processing runs at 48000 Hz stereo. A pipeline's start() rate is its encoder's output
/// rate: when it differs, one resampler right before the encoder converts the processed audio.
/// A secondary whose encoder runs at the primary's encoder rate can take what the primary
/// converted (SecondaryInput::converted) instead of converting the same audio again (at the
/// end, the converter's tail follows, credited with no frames).
/// A captured buffer in any other format is converted to 48000 Hz stereo on the worker, and
/// onFormatMismatch reports each change of the captured format.
///
/// Each pipeline holds about two seconds of audio waiting for its worker; a buffer that does not
/// fit is dropped whole and counted (droppedFrames()), so the capture thread never waits. The
/// worker tells the log of each stretch of such drops once, with its frames, when it has worked
/// through a second of audio without a new one, or at the stop.
///
/// Every chunk is sent with the audio it carries, in frames at common::kAudioFrameRate, the
/// unit in which dropped audio is counted here and by the connections (whose backlog cap drops
/// whole chunks); the stream header carries none.
///
/// Thread: construction, the setters, addSecondary(), start(), stop(), flushPendingHeader() and
/// the meters' owners on the main thread; processBuffer() on the capture thread (primary only);
/// updateBitrate(), setNormalizeLoudness(), droppedFrames() and handledFrames() on any thread.
/// sendData, onProcessedBuffer and onFormatMismatch are called on this pipeline's worker; a
/// secondary is handed its buffers and woken on its primary's worker.
class EncodingPipeline final
{
public:
    /// One encoded chunk and the audio it carries, in frames at common::kAudioFrameRate.
    using SendFunction = std::function<void(const QByteArray& chunk, std::int64_t audioFrames)>;
    using ProcessedBufferHandler = std::function<void(const common::AudioBuffer&)>;
    using FormatMismatchHandler = std::function<void(double sampleRate, std::uint32_t channels)>;

    /// The rate and channel count everything before the encoder runs at.
    static constexpr int kProcessingSampleRate = common::kAudioFrameRate;
    static constexpr int kProcessingChannels = 2;
    /// Seconds of audio that may wait for the worker before buffers are dropped.
    static constexpr double kQueueSeconds = 2.0;

    /// What a secondary takes from its primary: every processed buffer (at the processing rate),
    /// or what the primary's encoder converted to its rate, which must be the secondary's too.
    enum class SecondaryInput : std::uint8_t
    {
        processed,
        converted,
    };

    EncodingPipeline();
    ~EncodingPipeline();
    EncodingPipeline(const EncodingPipeline&) = delete;
    EncodingPipeline& operator=(const EncodingPipeline&) = delete;

    // ---- Set before start() (primary only for the processing objects) ------------------------
    void setAudioProcessor(std::shared_ptr<audio::AudioProcessor> processor);
    void setStreamRecorder(std::shared_ptr<audio::StreamRecorder> recorder);
    void setDspEngine(std::shared_ptr<audio::DspEngine> engine);
    void setSpectrumAnalyzer(std::shared_ptr<audio::SpectrumAnalyzer> analyzer);
    /// Sees every processed buffer, after the recorder and the secondaries.
    void setOnProcessedBuffer(ProcessedBufferHandler handler);
    void setOnFormatMismatch(FormatMismatchHandler handler);
    /// Makes `secondary` a secondary of this pipeline, taking `input`; before start(), and
    /// ignored after it. This pipeline holds it until its own stop() has stopped it.
    void addSecondary(std::shared_ptr<EncodingPipeline> secondary, SecondaryInput input);

    /// Loudness normalisation on or off; may change while running.
    void setNormalizeLoudness(bool enabled);
    bool normalizeLoudness() const;

    /// Creates the encoder for config.contentType at `sampleRate` (the encoder's output rate)
    /// with `channels` channels and config.bitrate, keeps `sendData` until stop(), and starts
    /// the worker. Never fails: a pipeline whose encoder cannot be made still meters, processes
    /// and records, and sends nothing.
    void start(double sampleRate,
               std::uint32_t channels,
               SendFunction sendData,
               const model::StreamConfig& config);

    /// Primary: one captured buffer, only borrowed. Ignored while not running. Stop the capture
    /// before the pipeline: a buffer handed over in the instant of stop() may miss the last
    /// drain.
    void processBuffer(const common::AudioBuffer& buffer);

    /// A new bitrate in bit/s for an Opus encoder, applied on the worker before the next buffer.
    void updateBitrate(int bitrate);
    /// Whether a pipeline of `codec` follows updateBitrate(): Opus does; MP3 and AAC keep the
    /// bitrate they started with.
    static bool followsBitrateChanges(model::StreamConfig::ContentType codec);

    /// Encodes what is still queued, flushes the encoder and sends its last bytes (for Ogg the
    /// end-of-stream page last), then stops the worker and resets the meters and the
    /// normalisation gain; then stops the secondaries, which have its last buffers by then, and
    /// lets go of them. Returns when done. A secondary's stop() does nothing while its primary
    /// has not stopped: the primary's stop() stops it.
    void stop();

    /// Calls `send` with the pending stream header (the Ogg header pages) when there is one,
    /// and keeps it for the next connection.
    void flushPendingHeader(const SendFunction& send) const;
    /// Sends the pending header through sendData and forgets it.
    void flushPendingHeader();

    std::optional<QByteArray> pendingHeader() const;
    bool isRunning() const { return m_isRunning.load(std::memory_order_acquire); }

    audio::LevelMeter& levelMeter() { return *m_levelMeter; }
    audio::LoudnessMeter& loudnessMeter() { return *m_loudnessMeter; }

    /// Frames (at common::kAudioFrameRate) dropped because the worker fell more than
    /// kQueueSeconds behind.
    std::int64_t droppedFrames() const;
    /// Frames (at common::kAudioFrameRate) of the audio handed over that the worker is through
    /// with (processed, encoded and sent), over the pipeline's life: what a caller that hands
    /// audio faster than it plays (a test) waits for, so that nothing is dropped.
    std::int64_t handledFrames() const;
    /// The smoothed normalisation gain; read it only while the worker is idle (tests).
    float currentGain() const;

private:
    struct Secondary
    {
        std::shared_ptr<EncodingPipeline> pipeline;
        SecondaryInput input;
    };

    /// Secondary, on the primary's worker: one processed buffer, only borrowed, queued without
    /// waking the worker. Ignored while not running.
    void encodeProcessedBuffer(const common::AudioBuffer& buffer);
    /// Secondary, on the primary's worker: one buffer the primary converted to this encoder's
    /// rate, credited with `audioFrames`, queued without waking the worker. Ignored while not
    /// running.
    void encodeConvertedBuffer(const common::AudioBuffer& buffer, std::int64_t audioFrames);
    /// Secondary, on the primary's worker: wakes the worker for what was handed over.
    void wakeForHandedBuffers();
    /// Ends the worker after its last drain; nothing when it was never started.
    void stopWorker();

    void runWorker();
    void runChain(common::AudioBuffer& buffer);
    void reportFormatMismatch(int rate, int channels);
    void drainFormatAdapter();
    void processConformed(common::AudioBuffer& buffer);
    void encodeAndSend(const common::AudioBuffer& buffer);
    /// Hands what the encoder converted last to the secondaries that take it.
    void handOnConverted(std::int64_t audioFrames);
    /// Wakes the secondaries handed anything since the last call, and the recorder's writer.
    void endHandOnRun();
    void applyAudioProcessor(common::AudioBuffer& buffer);
    void applyPendingBitrate();
    void send(const QList<EncodedChunk>& chunks);
    void countDropped(const common::AudioBuffer& buffer);
    /// On the worker, after `handled` frames: the drops since the last look join the stretch
    /// under way, which a second of audio without a new one ends (or `last`: the stop).
    void noteDrops(std::int64_t handled, bool last);

    std::unique_ptr<audio::LevelMeter> m_levelMeter;
    std::unique_ptr<audio::LoudnessMeter> m_loudnessMeter;
    std::shared_ptr<audio::AudioProcessor> m_audioProcessor;
    std::shared_ptr<audio::StreamRecorder> m_streamRecorder;
    std::shared_ptr<audio::DspEngine> m_dspEngine;
    std::shared_ptr<audio::SpectrumAnalyzer> m_spectrumAnalyzer;
    ProcessedBufferHandler m_onProcessedBuffer;
    FormatMismatchHandler m_onFormatMismatch;
    // Set on the main thread before start(); read by the worker; let go of by stop().
    std::vector<Secondary> m_secondaries;
    bool m_convertsForSecondaries = false; // a secondary takes SecondaryInput::converted

    std::atomic<bool> m_normalizeLoudness{false};
    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_stopRequested{false};
    // A secondary whose primary has not stopped yet: its own stop() leaves it to the primary's.
    std::atomic<bool> m_hasPrimary{false};
    std::atomic<int> m_pendingBitrate{0}; // 0: no change waiting
    std::atomic<std::int64_t> m_droppedFrames{0};
    std::atomic<std::int64_t> m_handledFrames{0};

    /// What a queued buffer is: captured (the whole chain), processed (to be encoded only) or
    /// converted to the encoder's rate already (encoded as it is, credited with its frames).
    struct Queued
    {
        enum class Kind : std::uint8_t
        {
            captured,
            processed,
            converted
        };
        Kind kind = Kind::captured;
        std::int64_t audioFrames = 0;
    };
    void runQueued(common::AudioBuffer& buffer, const Queued& queued);

    std::unique_ptr<common::AudioHandOff<Queued>> m_handOff;
    std::unique_ptr<internal::LoudnessNormalizer> m_normalizer;
    std::unique_ptr<StreamEncoder> m_encoder;
    SendFunction m_sendData;

    mutable std::mutex m_headerMutex;
    std::optional<QByteArray> m_pendingHeader; // guarded by m_headerMutex

    // Worker-only state.
    struct FormatAdapter;
    std::unique_ptr<FormatAdapter> m_formatAdapter;
    std::vector<float> m_interleaved;
    std::int64_t m_unhandedConvertedFrames = 0; // converted by the filter, not yet handed on
    bool m_handedOnInRun = false; // a secondary was handed a buffer since it was last woken
    QByteArray m_codecName;       // for the log; set before the worker starts
    common::LossStretch m_drops{std::uint64_t(common::kAudioFrameRate)}; // the worker's

    std::thread m_worker;
};

} // namespace zelvor::encoding
