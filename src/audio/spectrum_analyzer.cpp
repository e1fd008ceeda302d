#include "audio/spectrum_analyzer.h"

#include "audio/internal/published_value.h"
#include "audio/internal/spectrum_fft.h"

#include <QtGlobal>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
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
    : m_fftSize(fftSize), m_ringMask(16 * static_cast<std::uint64_t>(std::max(fftSize, 1)) - 1),
      m_progress(std::make_unique<internal::PublishedValue<Progress>>())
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
        m_highestBin = std::max(m_highestBin, last);
    }

    m_ring = std::make_unique<std::atomic<float>[]>(m_ringMask + 1);
    m_ends = std::make_unique<std::atomic<std::uint64_t>[]>(kEndSlots);
    m_powers.assign(static_cast<std::size_t>(m_highestBin) + 1, 0.0f);
    m_stepLevels.resize(kReplaySteps);
    m_reading.bands = floorBands();
}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

SpectrumAnalyzer::Bands SpectrumAnalyzer::bands() const
{
    const std::lock_guard lock(m_readerMutex);
    for (;;) {
        const std::uint32_t resetRequests = m_resetRequests.load(std::memory_order_acquire);
        const Progress progress = m_progress->read();
        if (progress.resetCount != resetRequests) {
            return floorBands(); // analysed before the latest reset
        }
        if (progress.resetCount != m_reading.resetCount) {
            m_reading = Reading{floorBands(), progress.stepsAtReset, progress.resetCount};
        }
        const std::uint64_t steps = progress.steps - m_reading.steps;
        if (steps == 0) {
            return m_reading.bands;
        }

        // The windows of the steps since the previous reading, newest first, as far back as
        // the rings still hold them unchanged.
        std::size_t analysed = 0;
        while (analysed < std::min<std::uint64_t>(steps, kReplaySteps)) {
            const std::uint64_t step = progress.steps - analysed;
            const std::uint64_t end = m_ends[step % kEndSlots].load(std::memory_order_acquire);
            if (m_stepsWriting.load(std::memory_order_acquire) >= step + kEndSlots ||
                !analyse(end, m_stepLevels[analysed])) {
                break; // replaced meanwhile, and so is everything older
            }
            ++analysed;
        }
        if (analysed == 0) {
            continue; // even the newest was replaced while being read: look again
        }

        // Oldest first; steps older than the oldest analysed take its levels.
        Bands bands = m_reading.bands;
        if (steps > analysed) {
            smooth(bands, m_stepLevels[analysed - 1], steps - analysed);
        }
        for (std::size_t i = analysed; i-- > 0;) {
            smooth(bands, m_stepLevels[i], 1);
        }
        m_reading.bands = bands;
        m_reading.steps = progress.steps;
        return bands;
    }
}

bool SpectrumAnalyzer::analyse(std::uint64_t end, Bands& levels) const
{
    // Oldest sample first, windowed. The loads acquire, so that if one of them saw a sample of
    // a later pass round the ring, the check after them sees that pass announced in m_writing.
    // (Locals, not members, in the loops: a member would be reloaded after every store.)
    const auto input = m_fft->input();
    const std::atomic<float>* const ring = m_ring.get();
    const float* const window = m_window.data();
    const std::uint64_t mask = m_ringMask;
    const std::uint64_t start = end - static_cast<std::uint64_t>(m_fftSize);
    for (std::size_t n = 0; n < input.size(); ++n) {
        input[n] = ring[(start + n) & mask].load(std::memory_order_acquire) * window[n];
    }
    if (m_writing.load(std::memory_order_acquire) > start + m_ringMask + 1) {
        return false;
    }
    m_fft->forward();

    // Powers only of the bins the bands use; the level in dB only of each band's strongest bin
    // (the level grows with the power, so the strongest bin has the highest level).
    const auto bins = m_fft->output();
    float* const powers = m_powers.data();
    for (int k = 1; k <= m_highestBin; ++k) {
        const std::complex<float> bin = bins[static_cast<std::size_t>(k)];
        powers[k] = bin.real() * bin.real() + bin.imag() * bin.imag();
    }
    // 4 |X| / N: a full-scale sine on a bin centre reads 1 (0 dB) through the Hann window.
    const float scale = 4.0f / static_cast<float>(m_fftSize);
    for (int j = 0; j < kBandCount; ++j) {
        const auto [first, last] = m_bandBins[static_cast<std::size_t>(j)];
        float strongest = 0.0f;
        for (int k = first; k <= last; ++k) {
            strongest = std::max(strongest, powers[k]);
        }
        const float magnitude = std::sqrt(strongest) * scale;
        levels[static_cast<std::size_t>(j)] =
            std::clamp(20.0f * std::log10(magnitude + 1e-10f), kFloorDB, kCeilingDB);
    }
    return true;
}

void SpectrumAnalyzer::smooth(Bands& bands, const Bands& levels, std::uint64_t steps)
{
    // One step as the definition reads.
    if (steps == 1) {
        for (std::size_t j = 0; j < bands.size(); ++j) {
            bands[j] = bands[j] * kSmoothing + levels[j] * kNewWeight;
        }
        return;
    }
    // Several steps towards the same levels at once: 1 - 0.6^steps of the way (0.6^steps is 0
    // after a few hundred steps), kept between the old and the new level, so that a band that
    // stays put stays exactly.
    float keep = 1.0f;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(steps, 256); ++i) {
        keep *= kSmoothing;
    }
    const float move = 1.0f - keep;
    for (std::size_t j = 0; j < bands.size(); ++j) {
        const float from = bands[j];
        const float to = levels[j];
        bands[j] = std::clamp(from + (to - from) * move, std::min(from, to), std::max(from, to));
    }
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
    Progress& written = m_written;
    const std::uint32_t resetRequests = m_resetRequests.load(std::memory_order_acquire);
    if (resetRequests != m_resetsDone) {
        written.windowStart = written.end;
        written.stepsAtReset = written.steps;
        written.resetCount = resetRequests;
        m_resetsDone = resetRequests;
    }

    // Keep the newest fftSize mono samples; of a longer buffer only its end can stay. The
    // stores release, so that a reader that sees one of them also sees the announcement.
    const int frames = buffer.frameCount();
    const int skipped = std::max(0, frames - m_fftSize);
    written.end += static_cast<std::uint64_t>(skipped);
    m_writing.store(written.end + static_cast<std::uint64_t>(frames - skipped),
                    std::memory_order_relaxed);
    const auto left = buffer.channel(0);
    const auto right = buffer.channel(buffer.channelCount() >= 2 ? 1 : 0);
    const bool stereo = buffer.channelCount() >= 2;
    for (int k = skipped; k < frames; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const float mono = stereo ? (left[i] + right[i]) * 0.5f : left[i];
        m_ring[written.end & m_ringMask].store(mono, std::memory_order_release);
        ++written.end;
    }

    // A buffer that ends with a whole window since the reset is one step of the analysis.
    if (written.end - written.windowStart >= static_cast<std::uint64_t>(m_fftSize)) {
        const std::uint64_t step = written.steps + 1;
        m_stepsWriting.store(step, std::memory_order_relaxed);
        m_ends[step % kEndSlots].store(written.end, std::memory_order_release);
        written.steps = step;
    }
    m_progress->write(written);
}

} // namespace zelvor::audio
