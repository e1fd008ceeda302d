#pragma once

#include <complex>
#include <span>

struct fftwf_plan_s;

namespace zelvor::audio::internal {

/// A forward real FFT of one power-of-two length, planned once on buffers it owns: forward()
/// turns the n samples of input() into the n/2 + 1 unscaled bins of output() (the plain DFT).
///
/// Construction plans under the process-wide planner lock of FFTW (the planner is not
/// thread-safe); forward() never allocates, locks or fails.
///
/// Thread: construction and destruction on any thread; forward() on one thread at a time.
class SpectrumFft final
{
public:
    /// length a power of two of at least 2; returns false from planned() when FFTW cannot plan.
    explicit SpectrumFft(int length);
    ~SpectrumFft();

    SpectrumFft(const SpectrumFft&) = delete;
    SpectrumFft& operator=(const SpectrumFft&) = delete;

    bool planned() const { return m_plan != nullptr; }

    std::span<float> input() { return {m_input, static_cast<std::size_t>(m_length)}; }
    std::span<const std::complex<float>> output() const
    {
        return {m_output, static_cast<std::size_t>(m_length / 2 + 1)};
    }

    void forward();

private:
    int m_length;
    float* m_input = nullptr;
    std::complex<float>* m_output = nullptr;
    fftwf_plan_s* m_plan = nullptr;
};

} // namespace zelvor::audio::internal
