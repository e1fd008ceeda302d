#include "util/real_fft.h"

#include "util/check.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <mutex>
#include <new>

namespace zelvor_dsp {

namespace {

// fftwf_complex is float[2], laid out as std::complex<float> is.
fftwf_complex* as_fftw(std::complex<float>* bins) noexcept
{
    return reinterpret_cast<fftwf_complex*>(bins);
}

// FFTW's planner is not thread-safe by default; engines may be built on any thread.
void make_planner_thread_safe()
{
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

} // namespace

RealFft::RealFft(std::size_t length) : m_length(length)
{
    require(length >= 2 && std::has_single_bit(length) &&
                length <= std::size_t{std::numeric_limits<int>::max()},
            "FFT length must be a power of two");
    make_planner_thread_safe();
    m_real = fftwf_alloc_real(m_length);
    m_bins = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(bin_count()));
    if (m_real == nullptr || m_bins == nullptr) {
        fftwf_free(m_real);
        fftwf_free(m_bins);
        throw std::bad_alloc();
    }
    // FFTW_ESTIMATE plans without running trial transforms, so planning is quick and the same
    // plan (and rounding) comes out every time.
    const int n = static_cast<int>(m_length);
    m_forwardPlan = fftwf_plan_dft_r2c_1d(n, m_real, as_fftw(m_bins), FFTW_ESTIMATE);
    m_inversePlan = fftwf_plan_dft_c2r_1d(n, as_fftw(m_bins), m_real, FFTW_ESTIMATE);
    require(m_forwardPlan != nullptr && m_inversePlan != nullptr, "FFT planning failed");
    std::fill(m_real, m_real + m_length, 0.0f);
    std::fill(m_bins, m_bins + bin_count(), std::complex<float>{});
}

RealFft::~RealFft()
{
    fftwf_destroy_plan(m_forwardPlan);
    fftwf_destroy_plan(m_inversePlan);
    fftwf_free(m_real);
    fftwf_free(m_bins);
}

void RealFft::forward() noexcept
{
    fftwf_execute(m_forwardPlan);
}

void RealFft::inverse() noexcept
{
    fftwf_execute(m_inversePlan);
}

} // namespace zelvor_dsp
