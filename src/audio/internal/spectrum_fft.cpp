#include "audio/internal/spectrum_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>

namespace zelvor::audio::internal {

namespace {

// FFTW's planner is not thread-safe by default; analysers may be built on any thread, and other
// parts of the program plan too. This makes FFTW serialise its planner once per process.
void makePlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

} // namespace

SpectrumFft::SpectrumFft(int length) : m_length(length)
{
    makePlannerThreadSafe();
    m_input = fftwf_alloc_real(static_cast<std::size_t>(length));
    m_output = reinterpret_cast<std::complex<float>*>(
        fftwf_alloc_complex(static_cast<std::size_t>(length) / 2 + 1));
    if (m_input == nullptr || m_output == nullptr) {
        return;
    }
    // FFTW_ESTIMATE plans without trial runs: quick, and the same plan every time.
    m_plan = fftwf_plan_dft_r2c_1d(
        length, m_input, reinterpret_cast<fftwf_complex*>(m_output), FFTW_ESTIMATE);
    std::fill(m_input, m_input + length, 0.0f);
}

SpectrumFft::~SpectrumFft()
{
    if (m_plan != nullptr) {
        fftwf_destroy_plan(m_plan);
    }
    fftwf_free(m_input);
    fftwf_free(m_output);
}

void SpectrumFft::forward()
{
    fftwf_execute(m_plan);
}

} // namespace zelvor::audio::internal
