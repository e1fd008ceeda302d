#pragma once

#include <complex>
#include <cstddef>
#include <span>

struct fftwf_plan_s;

namespace zelvor_dsp {

/// Real-input FFT of one fixed power-of-two length n, both directions planned once at
/// construction on buffers the object owns: forward() turns the n real samples of real() into
/// the n/2 + 1 bins of bins(), inverse() turns bins() back into n real samples in real(). Neither
/// direction scales, so a forward and an inverse pass multiply a signal by n. inverse() leaves
/// bins() undefined (the transform works in place of its input).
///
/// Construction plans and allocates and may take the planner's lock; forward() and inverse()
/// never allocate, lock or fail. Distinct objects may be used on distinct threads at once.
class RealFft final
{
public:
    /// length a power of two, at least 2; anything else ends the process.
    explicit RealFft(std::size_t length);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t length() const noexcept { return m_length; }
    std::size_t bin_count() const noexcept { return m_length / 2 + 1; }

    std::span<float> real() noexcept { return {m_real, m_length}; }
    std::span<std::complex<float>> bins() noexcept { return {m_bins, bin_count()}; }

    void forward() noexcept;
    void inverse() noexcept;

private:
    std::size_t m_length;
    float* m_real = nullptr;
    std::complex<float>* m_bins = nullptr;
    fftwf_plan_s* m_forwardPlan = nullptr;
    fftwf_plan_s* m_inversePlan = nullptr;
};

} // namespace zelvor_dsp
