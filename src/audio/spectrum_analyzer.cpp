#include "audio/spectrum_analyzer.h"

#include "audio/internal/spectrum_fft.h"

#include <QtGlobal>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace zelvor::audio {

namespace {

constexpr double kLog10Of20 = 1.3010299956639813;
// 1 - 0.6 in single precision.
constexpr float kNewWeight = 0.39999998f;

} // namespace

SpectrumAnalyzer::Bands SpectrumAnalyzer::floorBands()
{
    Bands bands;
    bands.fill(kFloorDB);
    return bands;
}

SpectrumAnalyzer::SpectrumAnalyzer(int fftSize, double sampleRate)
    : m_fftSize(fftSize), m_published(Published{floorBands(), 0})
{
    const bool powerOfTwo = fftSize >= 16 && std::has_single_bit(static_cast<unsigned>(fftSize));
    if (powerOfTwo) {
        m_fft = std::make_unique<internal::SpectrumFft>(fftSize);
    }
    if (!powerOfTwo || !m_fft->planned()) {
        qFatal("Failed to create FFT setup for log2n=%d",
               fftSize > 0 ? std::bit_width(static_cast<unsigned>(fftSize)) - 1 : 0);
    }

    // The periodic Hann window, peak 1.
    m_window.resize(static_cast<std::size_t>(fftSize));
    for (int n = 0; n < fftSize; ++n) {
        m_window[static_cast<std::size_t>(n)] =
            static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * n / fftSize)));
    }

    // Logarithmic bands from 20 Hz to the lower of half the rate and 20 kHz; neighbouring bands
    // may share their boundary bins, and no band uses bin 0.
    const double binWidth = sampleRate / fftSize;
    const double top = std::min(sampleRate * 0.5, 20000.0);
    const double span = std::log10(top) - kLog10Of20;
    const int lastUsableBin = fftSize / 2 - 1;
    for (int i = 0; i < kBandCount; ++i) {
        const double low = std::pow(10.0, kLog10Of20 + span * i / kBandCount);
        const double high = std::pow(10.0, kLog10Of20 + span * (i + 1) / kBandCount);
        const int first = std::max(1, static_cast<int>(std::floor(low / binWidth)));
        const int last =
            std::max(first, std::min(lastUsableBin, static_cast<int>(std::ceil(high / binWidth))));
        m_bandBins[static_cast<std::size_t>(i)] = {first, last};
    }

    m_history.assign(static_cast<std::size_t>(fftSize), 0.0f);
    m_levels.assign(static_cast<std::size_t>(fftSize / 2), kFloorDB);
    m_previousBands = floorBands();
}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

SpectrumAnalyzer::Bands SpectrumAnalyzer::bands() const
{
    const std::uint32_t resetRequests = m_resetRequests.load(std::memory_order_acquire);
    const Published published = m_published.read();
    if (published.resetCount != resetRequests) {
        return floorBands(); // analysed before the latest reset
    }
    return published.bands;
}

void SpectrumAnalyzer::reset()
{
    m_resetRequests.fetch_add(1, std::memory_order_acq_rel);
}

void SpectrumAnalyzer::process(const common::AudioBuffer& buffer)
{
    if (!isEnabled() || buffer.frameCount() == 0 || buffer.channelCount() == 0) {
        return;
    }
    const std::uint32_t resetRequests = m_resetRequests.load(std::memory_order_acquire);
    if (resetRequests != m_resetsDone) {
        std::fill(m_history.begin(), m_history.end(), 0.0f);
        m_historyIndex = 0;
        m_historyFilled = 0;
        m_previousBands = floorBands();
        m_resetsDone = resetRequests;
    }

    // Keep the newest fftSize mono samples; of a longer buffer only its end can stay.
    const int frames = buffer.frameCount();
    const int skipped = std::max(0, frames - m_fftSize);
    const auto left = buffer.channel(0);
    const auto right = buffer.channel(buffer.channelCount() >= 2 ? 1 : 0);
    const bool stereo = buffer.channelCount() >= 2;
    for (int k = skipped; k < frames; ++k) {
        const auto i = static_cast<std::size_t>(k);
        m_history[static_cast<std::size_t>(m_historyIndex)] =
            stereo ? (left[i] + right[i]) * 0.5f : left[i];
        m_historyIndex = (m_historyIndex + 1) % m_fftSize;
    }
    m_historyFilled = std::min(m_fftSize, m_historyFilled + (frames - skipped));
    if (m_historyFilled < m_fftSize) {
        return;
    }

    // Oldest sample first, windowed.
    const auto input = m_fft->input();
    for (int n = 0; n < m_fftSize; ++n) {
        const auto slot = static_cast<std::size_t>((m_historyIndex + n) % m_fftSize);
        input[static_cast<std::size_t>(n)] =
            m_history[slot] * m_window[static_cast<std::size_t>(n)];
    }
    m_fft->forward();

    // 4 |X| / N: a full-scale sine on a bin centre reads 1 (0 dB) through the Hann window.
    const auto bins = m_fft->output();
    const float scale = 4.0f / static_cast<float>(m_fftSize);
    for (int k = 1; k < m_fftSize / 2; ++k) {
        const float magnitude = std::abs(bins[static_cast<std::size_t>(k)]) * scale;
        m_levels[static_cast<std::size_t>(k)] =
            std::clamp(20.0f * std::log10(magnitude + 1e-10f), kFloorDB, kCeilingDB);
    }

    Published published;
    published.resetCount = resetRequests;
    for (int j = 0; j < kBandCount; ++j) {
        const auto [first, last] = m_bandBins[static_cast<std::size_t>(j)];
        float band = kFloorDB;
        if (last >= first && first < m_fftSize / 2) {
            band = *std::max_element(m_levels.begin() + first, m_levels.begin() + last + 1);
        }
        auto& previous = m_previousBands[static_cast<std::size_t>(j)];
        previous = previous * kSmoothing + band * kNewWeight;
        published.bands[static_cast<std::size_t>(j)] = previous;
    }
    m_published.write(published);
}

} // namespace zelvor::audio
