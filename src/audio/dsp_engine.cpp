/*
 * Adapts the application's planar buffers to a library engine that works on interleaved samples.
 * Each buffer is cut into slices, and each slice is interleaved into one shared block, processed
 * there and copied back over its source. Loading an equaliser, switching and resetting change the
 * same engine under the same mutex, so none of them can fall between two slices of one buffer.
 */
#include "audio/dsp_engine.h"

#include "common/logging.h"
#include "zelvor_dsp/zelvor_dsp.h"

#include <algorithm>

ZELVOR_LOGGING_CATEGORY(lcDspEngine, "DspEngine")

namespace zelvor::audio {

namespace {

// Whether the library reads text as a band list. A count of 0 makes the response function a
// pure check of the text; it touches neither pointer.
bool isBandList(const QByteArray& text)
{
    float unused = 0.0f;
    return zelvor_dsp_compute_frequency_response(text.constData(), &unused, 0, &unused, 48000.0f);
}

} // namespace

DspEngine::DspEngine(double sampleRate, std::uint32_t channels)
    : m_engine(zelvor_dsp_create(channels, sampleRate)), m_channels(channels)
{
    if (m_engine == nullptr) {
        qCCritical(lcDspEngine, "Failed to create DSP engine");
        return;
    }
    // Sized once for the largest slice, so process() never has to grow it: 2 channels give 8192
    // floats.
    m_block.resize(std::size_t{kBlockFrames} * channels);
    qCInfo(lcDspEngine, "DSP engine created: %fHz, %uch", sampleRate, channels);
}

DspEngine::~DspEngine()
{
    zelvor_dsp_destroy(m_engine);
}

bool DspEngine::isEnabled() const
{
    const std::lock_guard lock(m_mutex);
    return m_enabled;
}

void DspEngine::setEnabled(bool enabled)
{
    const std::lock_guard lock(m_mutex);
    // Recorded even without an engine, so isEnabled() can be true while carriesEqualiser() stays
    // false.
    m_enabled = enabled;
    if (m_engine != nullptr) {
        zelvor_dsp_set_enabled(m_engine, enabled);
    }
}

void DspEngine::loadPEQ(const QString& bandsJSON)
{
    if (m_engine == nullptr) {
        return;
    }
    const QByteArray text = bandsJSON.toUtf8();
    // The library reads up to the first NUL; a text holding one is not a band list, and its
    // prefix must not be taken for one.
    const bool accepted = !text.contains('\0') && isBandList(text);
    {
        // The text was checked before taking the lock, as the check needs no engine handle;
        // process() is held up only for the load itself.
        const std::lock_guard lock(m_mutex);
        if (accepted) {
            zelvor_dsp_load_peq(m_engine, text.constData());
            // Never goes back to false: a later rejected text leaves the earlier equaliser loaded.
            m_equaliserLoaded = true;
        }
        m_currentPEQJSON = bandsJSON;
    }
    qCInfo(lcDspEngine, "PEQ loaded: %s", qUtf8Printable(bandsJSON.left(100)));
}

std::optional<QString> DspEngine::currentPEQJSON() const
{
    const std::lock_guard lock(m_mutex);
    return m_currentPEQJSON;
}

bool DspEngine::carriesEqualiser() const
{
    const std::lock_guard lock(m_mutex);
    return m_engine != nullptr && m_enabled && m_equaliserLoaded;
}

void DspEngine::reset()
{
    const std::lock_guard lock(m_mutex);
    if (m_engine != nullptr) {
        zelvor_dsp_reset(m_engine);
    }
}

void DspEngine::process(common::AudioBuffer& buffer)
{
    const std::lock_guard lock(m_mutex);
    const int channels = buffer.channelCount();
    const int frames = buffer.frameCount();
    // The channel match also keeps the indexing below inside m_block, which was sized for
    // m_channels. Testing for channels <= 0 first keeps a negative count out of the unsigned cast.
    if (m_engine == nullptr || !m_enabled || frames <= 0 || channels <= 0 ||
        static_cast<std::uint32_t>(channels) != m_channels) {
        return;
    }
    // 10000 frames go through as slices of 4096, 4096 and 1808.
    for (int start = 0; start < frames; start += kBlockFrames) {
        const int count = std::min(kBlockFrames, frames - start);
        for (int c = 0; c < channels; ++c) {
            const float* plane = buffer.channel(c).data() + start;
            for (int i = 0; i < count; ++i) {
                m_block[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) + c] =
                    plane[i];
            }
        }
        zelvor_dsp_process(m_engine,
                           m_block.data(),
                           static_cast<std::uint32_t>(count),
                           static_cast<std::uint32_t>(channels));
        // Copied back before the next slice overwrites m_block.
        for (int c = 0; c < channels; ++c) {
            float* plane = buffer.channel(c).data() + start;
            for (int i = 0; i < count; ++i) {
                plane[i] =
                    m_block[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) + c];
            }
        }
    }
}

} // namespace zelvor::audio
