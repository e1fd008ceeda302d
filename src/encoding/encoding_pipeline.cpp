#include "encoding/encoding_pipeline.h"

#include "audio/audio_processor.h"
#include "audio/dsp_engine.h"
#include "audio/level_meter.h"
#include "audio/loudness_meter.h"
#include "audio/spectrum_analyzer.h"
#include "audio/stream_recorder.h"
#include "common/logging.h"
#include "common/realtime/audio_hand_off.h"
#include "common/realtime/denormals.h"
#include "encoding/internal/loudness_normalizer.h"
#include "encoding/internal/resampler.h"
#include "encoding/stream_encoder.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zelvor::encoding {

ZELVOR_LOGGING_CATEGORY(lcEncodingPipeline, "EncodingPipeline")

namespace {

// Buffers of a few hundred frames are typical; the description queue allows buffers down to
// 64 frames to fill the sample storage.
constexpr std::size_t kQueueSamples = static_cast<std::size_t>(
    EncodingPipeline::kQueueSeconds * EncodingPipeline::kProcessingSampleRate *
    EncodingPipeline::kProcessingChannels);
constexpr std::size_t kQueueBuffers =
    kQueueSamples / (std::size_t{64} * EncodingPipeline::kProcessingChannels);

// The most audio the secondaries and the recorder's writer wait for within one run of the worker.
// A run normally ends after a delivery of the capture, a few hundred frames; a worker working
// through a backlog, with the capture adding to it all along, might not end its run for seconds,
// and the secondaries, left asleep meanwhile, would overflow their queues.
constexpr std::int64_t kMaxHandOnRunFrames = common::kAudioFrameRate / 10;

} // namespace

// Brings captured buffers of another format to 48000 Hz stereo: the first two channels (a mono
// buffer on both sides), then one resampler from the captured rate. It is rebuilt whenever the
// captured format changes, and each change is reported once.
struct EncodingPipeline::FormatAdapter
{
    int reportedRate = EncodingPipeline::kProcessingSampleRate;
    int reportedChannels = EncodingPipeline::kProcessingChannels;
    std::unique_ptr<internal::Resampler> resampler;
    common::AudioBuffer stereo;
    common::AudioBuffer converted;
};

EncodingPipeline::EncodingPipeline()
    : m_levelMeter(std::make_unique<audio::LevelMeter>()),
      m_loudnessMeter(std::make_unique<audio::LoudnessMeter>()),
      m_handOff(std::make_unique<common::AudioHandOff<Queued>>(kQueueSamples, kQueueBuffers)),
      m_normalizer(std::make_unique<internal::LoudnessNormalizer>()),
      m_formatAdapter(std::make_unique<FormatAdapter>())
{}

EncodingPipeline::~EncodingPipeline()
{
    stop();
}

void EncodingPipeline::setAudioProcessor(std::shared_ptr<audio::AudioProcessor> processor)
{
    m_audioProcessor = std::move(processor);
}

void EncodingPipeline::setStreamRecorder(std::shared_ptr<audio::StreamRecorder> recorder)
{
    m_streamRecorder = std::move(recorder);
}

void EncodingPipeline::setDspEngine(std::shared_ptr<audio::DspEngine> engine)
{
    m_dspEngine = std::move(engine);
}

void EncodingPipeline::setSpectrumAnalyzer(std::shared_ptr<audio::SpectrumAnalyzer> analyzer)
{
    m_spectrumAnalyzer = std::move(analyzer);
}

void EncodingPipeline::setOnProcessedBuffer(ProcessedBufferHandler handler)
{
    m_onProcessedBuffer = std::move(handler);
}

void EncodingPipeline::setOnFormatMismatch(FormatMismatchHandler handler)
{
    m_onFormatMismatch = std::move(handler);
}

void EncodingPipeline::addSecondary(std::shared_ptr<EncodingPipeline> secondary,
                                    SecondaryInput input)
{
    if (!secondary || secondary.get() == this || m_worker.joinable()) {
        return;
    }
    secondary->m_hasPrimary.store(true, std::memory_order_release);
    m_convertsForSecondaries = m_convertsForSecondaries || input == SecondaryInput::converted;
    m_secondaries.push_back(Secondary{std::move(secondary), input});
}

void EncodingPipeline::setNormalizeLoudness(bool enabled)
{
    m_normalizeLoudness.store(enabled, std::memory_order_relaxed);
}

bool EncodingPipeline::normalizeLoudness() const
{
    return m_normalizeLoudness.load(std::memory_order_relaxed);
}

void EncodingPipeline::start(double sampleRate,
                             std::uint32_t channels,
                             SendFunction sendData,
                             const model::StreamConfig& config)
{
    if (m_worker.joinable()) {
        return; // a pipeline is started once
    }
    m_sendData = std::move(sendData);
    const int rate = static_cast<int>(std::lround(sampleRate));
    const int channelCount = static_cast<int>(channels);
    const int bitrate = static_cast<int>(
        std::clamp<std::int64_t>(config.bitrate, 0, std::numeric_limits<std::int32_t>::max()));
    m_encoder = std::make_unique<StreamEncoder>(
        config.contentType, rate, channelCount, bitrate, kProcessingSampleRate);
    {
        const std::lock_guard lock(m_headerMutex);
        m_pendingHeader = m_encoder->header();
    }
    m_stopRequested.store(false, std::memory_order_relaxed);
    m_unhandedConvertedFrames = 0;
    m_codecName = model::displayName(config.contentType).toUtf8();
    m_drops.restartFrom(std::uint64_t(m_droppedFrames.load(std::memory_order_relaxed)));
    m_worker = std::thread([this] { runWorker(); });
    m_isRunning.store(true, std::memory_order_release);
    qCInfo(lcEncodingPipeline,
           "Encoding pipeline started: %s",
           qUtf8Printable(model::displayName(config.contentType)));
}

void EncodingPipeline::processBuffer(const common::AudioBuffer& buffer)
{
    if (!m_isRunning.load(std::memory_order_acquire)) {
        return;
    }
    m_levelMeter->process(buffer);
    if (!m_handOff->push(buffer)) {
        countDropped(buffer);
    }
}

void EncodingPipeline::encodeProcessedBuffer(const common::AudioBuffer& buffer)
{
    if (!m_isRunning.load(std::memory_order_acquire)) {
        return;
    }
    if (!m_handOff->pushWithoutWaking(buffer, Queued{Queued::Kind::processed, 0})) {
        countDropped(buffer);
    }
}

void EncodingPipeline::encodeConvertedBuffer(const common::AudioBuffer& buffer,
                                             std::int64_t audioFrames)
{
    if (!m_isRunning.load(std::memory_order_acquire)) {
        return;
    }
    if (!m_handOff->pushWithoutWaking(buffer, Queued{Queued::Kind::converted, audioFrames})) {
        m_droppedFrames.fetch_add(audioFrames, std::memory_order_relaxed);
    }
}

void EncodingPipeline::wakeForHandedBuffers()
{
    m_handOff->wake();
}

void EncodingPipeline::countDropped(const common::AudioBuffer& buffer)
{
    m_droppedFrames.fetch_add(common::toAudioFrames(buffer.frameCount(), buffer.sampleRate()),
                              std::memory_order_relaxed);
}

bool EncodingPipeline::followsBitrateChanges(model::StreamConfig::ContentType codec)
{
    return codec == model::StreamConfig::ContentType::opus;
}

void EncodingPipeline::updateBitrate(int bitrate)
{
    if (bitrate <= 0) {
        return;
    }
    m_pendingBitrate.store(bitrate, std::memory_order_release);
    m_handOff->wake();
}

void EncodingPipeline::stop()
{
    if (m_hasPrimary.load(std::memory_order_acquire)) {
        return; // the primary's stop() stops this one once it has handed on its last buffers
    }
    stopWorker();
    // The worker has ended, so nothing hands a secondary anything any more.
    for (const Secondary& secondary : m_secondaries) {
        secondary.pipeline->m_hasPrimary.store(false, std::memory_order_release);
        secondary.pipeline->stop();
    }
    m_secondaries.clear();
}

void EncodingPipeline::stopWorker()
{
    if (!m_worker.joinable()) {
        return;
    }
    m_isRunning.store(false, std::memory_order_release);
    m_stopRequested.store(true, std::memory_order_release);
    m_handOff->wake();
    m_worker.join();
    // Dropped only now, on the thread that may also send the pending header with it.
    m_sendData = nullptr;
    m_levelMeter->reset();
    m_loudnessMeter->reset();
    m_normalizer->reset();
    qCInfo(lcEncodingPipeline, "Encoding pipeline stopped");
}

void EncodingPipeline::flushPendingHeader(const SendFunction& send) const
{
    std::optional<QByteArray> header = pendingHeader();
    if (header && send) {
        send(*header, 0);
        qCInfo(lcEncodingPipeline, "Ogg header flushed to server");
    }
}

void EncodingPipeline::flushPendingHeader()
{
    std::optional<QByteArray> header;
    {
        const std::lock_guard lock(m_headerMutex);
        if (!m_pendingHeader || !m_sendData) {
            return;
        }
        header = std::exchange(m_pendingHeader, std::nullopt);
    }
    m_sendData(*header, 0);
    qCInfo(lcEncodingPipeline, "Ogg header flushed to server");
}

std::optional<QByteArray> EncodingPipeline::pendingHeader() const
{
    const std::lock_guard lock(m_headerMutex);
    return m_pendingHeader;
}

std::int64_t EncodingPipeline::droppedFrames() const
{
    return m_droppedFrames.load(std::memory_order_relaxed);
}

std::int64_t EncodingPipeline::handledFrames() const
{
    return m_handledFrames.load(std::memory_order_relaxed);
}

float EncodingPipeline::currentGain() const
{
    return m_normalizer->currentGain();
}

void EncodingPipeline::runWorker()
{
    pthread_setname_np(pthread_self(), "zelvor-encode");
    // The processor's envelopes and the filters' states decay into denormal numbers in silence,
    // which would make this thread's work dearest when nothing is heard.
    common::flushDenormalsToZero();
    common::AudioBuffer buffer;
    Queued queued;
    for (;;) {
        m_handOff->waitForWork();
        applyPendingBitrate();
        std::int64_t framesInRun = 0;
        while (m_handOff->pop(buffer, &queued)) {
            framesInRun += common::toAudioFrames(buffer.frameCount(), buffer.sampleRate());
            runQueued(buffer, queued);
            applyPendingBitrate();
            if (framesInRun >= kMaxHandOnRunFrames) {
                endHandOnRun();
                framesInRun = 0;
            }
        }
        endHandOnRun();
        if (m_stopRequested.load(std::memory_order_acquire)) {
            // The last drain. A secondary's only producer, its primary's worker, has ended by
            // now: a secondary's stop() runs only after its primary's (see stop()). The primary's
            // producer, the capture, is stopped before the primary by its owner; a buffer it
            // handed over in the instant of the stop would miss this drain, unencoded but safe.
            while (m_handOff->pop(buffer, &queued)) {
                runQueued(buffer, queued);
            }
            noteDrops(0, true);
            drainFormatAdapter();
            if (m_encoder) {
                QList<EncodedChunk> last = m_encoder->finish();
                handOnConverted(0); // the converter's tail carries no frames of its own
                send(last);
            }
            endHandOnRun();
            return;
        }
    }
}

void EncodingPipeline::runQueued(common::AudioBuffer& buffer, const Queued& queued)
{
    // Read before the chain works on the buffer.
    const std::int64_t frames = common::toAudioFrames(buffer.frameCount(), buffer.sampleRate());
    switch (queued.kind) {
    case Queued::Kind::captured:
        runChain(buffer);
        break;
    case Queued::Kind::processed:
        encodeAndSend(buffer);
        break;
    case Queued::Kind::converted:
        if (m_sendData && m_encoder) {
            send(m_encoder->encodeConverted(buffer, queued.audioFrames));
        }
        break;
    }
    m_handledFrames.fetch_add(frames, std::memory_order_relaxed);
    noteDrops(frames, false);
}

void EncodingPipeline::noteDrops(std::int64_t handled, bool last)
{
    m_drops.droppedInAll(std::uint64_t(m_droppedFrames.load(std::memory_order_relaxed)));
    const std::uint64_t stretch = last ? m_drops.end() : m_drops.passed(std::uint64_t(handled));
    if (stretch > 0) {
        qCWarning(lcEncodingPipeline,
                  "Encoding pipeline for %s: %.1f ms (%llu frames) of audio were dropped because "
                  "the encoder fell more than %.0f s behind the capture",
                  m_codecName.constData(),
                  double(stretch) * 1000.0 / common::kAudioFrameRate,
                  static_cast<unsigned long long>(stretch),
                  kQueueSeconds);
    }
}

void EncodingPipeline::applyPendingBitrate()
{
    const int bitrate = m_pendingBitrate.exchange(0, std::memory_order_acq_rel);
    if (bitrate > 0 && m_encoder) {
        m_encoder->updateBitrate(bitrate);
    }
}

void EncodingPipeline::runChain(common::AudioBuffer& buffer)
{
    FormatAdapter& adapter = *m_formatAdapter;
    const int rate = buffer.sampleRate();
    const int channels = buffer.channelCount();
    if (rate != adapter.reportedRate || channels != adapter.reportedChannels) {
        // What the converter of the previous format still holds belongs before this buffer.
        drainFormatAdapter();
        adapter.reportedRate = rate;
        adapter.reportedChannels = channels;
        if (rate != kProcessingSampleRate || channels != kProcessingChannels) {
            reportFormatMismatch(rate, channels);
        }
    }
    if (rate == kProcessingSampleRate && channels == kProcessingChannels) {
        processConformed(buffer);
        return;
    }
    if (channels <= 0 || rate <= 0 || (!adapter.resampler && rate != kProcessingSampleRate)) {
        return; // nothing this pipeline could encode at the right speed
    }
    // The first two channels; a mono buffer feeds both sides.
    common::AudioBuffer& stereo = adapter.stereo;
    if (stereo.frameCount() != buffer.frameCount() || stereo.sampleRate() != rate) {
        stereo = common::AudioBuffer(kProcessingChannels, buffer.frameCount(), rate);
    }
    for (int c = 0; c < kProcessingChannels; ++c) {
        const auto source = buffer.channel(std::min(c, channels - 1));
        std::copy(source.begin(), source.end(), stereo.channel(c).begin());
    }
    if (!adapter.resampler) {
        processConformed(stereo);
        return;
    }
    if (!adapter.resampler->process(stereo, adapter.converted)) {
        qCCritical(lcEncodingPipeline, "Resample error: %s", "the resampler refused the buffer");
        return;
    }
    if (adapter.converted.frameCount() > 0) { // none while the converter's filter fills
        processConformed(adapter.converted);
    }
}

void EncodingPipeline::reportFormatMismatch(int rate, int channels)
{
    FormatAdapter& adapter = *m_formatAdapter;
    qCCritical(lcEncodingPipeline,
               "Audio format mismatch: expected %fHz/%uch, got %fHz/%uch — setting up resampler",
               static_cast<double>(kProcessingSampleRate),
               static_cast<unsigned>(kProcessingChannels),
               static_cast<double>(rate),
               static_cast<unsigned>(channels));
    if (m_onFormatMismatch) {
        m_onFormatMismatch(static_cast<double>(rate), static_cast<std::uint32_t>(channels));
    }
    if (rate == kProcessingSampleRate || rate <= 0) {
        return; // only the channels differ, or nothing can be done
    }
    adapter.resampler =
        internal::Resampler::create(rate, kProcessingSampleRate, kProcessingChannels);
    if (adapter.resampler) {
        qCInfo(lcEncodingPipeline,
               "Resampler created: %fHz → %fHz",
               static_cast<double>(rate),
               static_cast<double>(kProcessingSampleRate));
    } else {
        qCCritical(lcEncodingPipeline, "Failed to create audio resampler");
    }
}

void EncodingPipeline::drainFormatAdapter()
{
    FormatAdapter& adapter = *m_formatAdapter;
    if (!adapter.resampler) {
        return;
    }
    if (adapter.resampler->drain(adapter.converted) && adapter.converted.frameCount() > 0) {
        processConformed(adapter.converted);
    }
    adapter.resampler.reset();
}

void EncodingPipeline::processConformed(common::AudioBuffer& buffer)
{
    m_loudnessMeter->process(buffer);
    if (m_spectrumAnalyzer) {
        m_spectrumAnalyzer->process(buffer);
    }
    if (m_normalizeLoudness.load(std::memory_order_relaxed)) {
        m_normalizer->apply(buffer, m_loudnessMeter->readings().shortTerm);
    }
    if (m_audioProcessor) {
        applyAudioProcessor(buffer);
    }
    if (m_dspEngine) {
        m_dspEngine->process(buffer);
    }
    if (m_streamRecorder) {
        m_streamRecorder->writeBuffer(buffer);
    }
    for (const Secondary& secondary : m_secondaries) {
        if (secondary.input == SecondaryInput::processed) {
            secondary.pipeline->encodeProcessedBuffer(buffer);
            m_handedOnInRun = true;
        }
    }
    if (m_onProcessedBuffer) {
        m_onProcessedBuffer(buffer);
    }
    encodeAndSend(buffer);
}

void EncodingPipeline::encodeAndSend(const common::AudioBuffer& buffer)
{
    if (m_sendData && m_encoder) {
        const QList<EncodedChunk> chunks = m_encoder->encode(buffer);
        // The secondaries at this rate first: they encode in parallel while this sends.
        handOnConverted(common::toAudioFrames(buffer.frameCount(), buffer.sampleRate()));
        send(chunks);
    }
}

void EncodingPipeline::handOnConverted(std::int64_t audioFrames)
{
    if (!m_convertsForSecondaries) {
        return;
    }
    const common::AudioBuffer* converted = m_encoder->converted();
    if (converted == nullptr) {
        return;
    }
    // While the converter's filter fills it answers nothing; the frames it took go with the
    // next buffer it answers, so that the secondaries' credits add up to what was fed in.
    m_unhandedConvertedFrames += audioFrames;
    if (converted->frameCount() > 0) {
        const std::int64_t frames = std::exchange(m_unhandedConvertedFrames, 0);
        for (const Secondary& secondary : m_secondaries) {
            if (secondary.input == SecondaryInput::converted) {
                secondary.pipeline->encodeConvertedBuffer(*converted, frames);
            }
        }
        m_handedOnInRun = true;
    }
}

void EncodingPipeline::endHandOnRun()
{
    if (m_handedOnInRun) {
        for (const Secondary& secondary : m_secondaries) {
            secondary.pipeline->wakeForHandedBuffers();
        }
        m_handedOnInRun = false;
    }
    if (m_streamRecorder) {
        m_streamRecorder->wakeForHandedBuffers();
    }
}

void EncodingPipeline::applyAudioProcessor(common::AudioBuffer& buffer)
{
    if (buffer.channelCount() != 2 || buffer.frameCount() == 0) {
        return;
    }
    const int frames = buffer.frameCount();
    m_interleaved.resize(static_cast<std::size_t>(frames) * 2);
    const auto left = buffer.channel(0);
    const auto right = buffer.channel(1);
    for (int i = 0; i < frames; ++i) {
        m_interleaved[2 * static_cast<std::size_t>(i)] = left[static_cast<std::size_t>(i)];
        m_interleaved[2 * static_cast<std::size_t>(i) + 1] = right[static_cast<std::size_t>(i)];
    }
    // While the DSP engine carries the equaliser bands, the processor leaves out its own
    // equaliser, so that the bands act once.
    const auto equaliser = m_dspEngine && m_dspEngine->carriesEqualiser()
                               ? audio::AudioProcessor::EqualiserStage::skip
                               : audio::AudioProcessor::EqualiserStage::apply;
    m_audioProcessor->process(m_interleaved, frames, equaliser);
    for (int i = 0; i < frames; ++i) {
        left[static_cast<std::size_t>(i)] = m_interleaved[2 * static_cast<std::size_t>(i)];
        right[static_cast<std::size_t>(i)] = m_interleaved[2 * static_cast<std::size_t>(i) + 1];
    }
}

void EncodingPipeline::send(const QList<EncodedChunk>& chunks)
{
    if (!m_sendData) {
        return;
    }
    for (const EncodedChunk& chunk : chunks) {
        m_sendData(chunk.bytes, chunk.audioFrames);
    }
}

} // namespace zelvor::encoding
