/*
 * Designs second-order filter sections from band parameters, runs them in series over audio, and
 * computes their response in decibels. A section gets its coefficients on construction, and
 * is_usable() then decides whether it may join an equaliser or count in a response curve, so both
 * leave out the same bands. An equaliser hands its sections in small groups to a cascade, which
 * works on copies of the coefficients and state and writes the state back at the end, so that the
 * next block continues where this one stopped. The mono and stereo paths share that state, held in
 * the sections themselves.
 */
#include "filters/biquad.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zelvor_dsp {

namespace {

// 2π as the 32-bit float the designs use.
constexpr float kTwoPi = 6.2831855f;

bool finite(float value) noexcept
{
    return std::isfinite(value);
}

// Runs N biquads over the run in one pass, sample by sample. Each section sees exactly the
// sequence of operations a separate pass per section would give, so the result is bit-identical;
// keeping the sections in registers lets the processor overlap their dependency chains.
template <std::size_t N>
void run_cascade(Biquad* sections, std::span<float> samples) noexcept
{
    // Local copies, so that the loop below needn't reload or store the sections for each sample.
    // The two state values go back into the sections after the run.
    std::array<float, N> b0, b1, b2, a1, a2, z1, z2;
    for (std::size_t i = 0; i < N; ++i) {
        b0[i] = sections[i].b0;
        b1[i] = sections[i].b1;
        b2[i] = sections[i].b2;
        a1[i] = sections[i].a1;
        a2[i] = sections[i].a2;
        z1[i] = sections[i].z1;
        z2[i] = sections[i].z2;
    }
    for (float& sample : samples) {
        float x = sample;
        for (std::size_t i = 0; i < N; ++i) {
            const float y = b0[i] * x + z1[i];
            // The order matters: z1 takes the old z2, which the next line overwrites, and both use
            // the output y just computed.
            z1[i] = b1[i] * x - a1[i] * y + z2[i];
            z2[i] = b2[i] * x - a2[i] * y;
            // The output of one section is the input of the next, so the sections act in series.
            x = y;
        }
        sample = x;
    }
    for (std::size_t i = 0; i < N; ++i) {
        // A non-finite input would otherwise poison the section's state for good.
        if (!finite(z1[i]) || !finite(z2[i])) {
            // Both are cleared together because each reaches the other: z2 is added into z1, and
            // z1 enters the output from which z2 is computed.
            z1[i] = 0.0f;
            z2[i] = 0.0f;
        }
        sections[i].z1 = z1[i];
        sections[i].z2 = z2[i];
    }
}

// The stereo form of run_cascade: N sections per channel over an interleaved block, the two
// channels as two lanes of one SSE register. Lane-wise SSE arithmetic is IEEE single precision,
// exactly as the scalar code, so the samples are the same as process() gives on each channel.
template <std::size_t N>
void run_stereo_cascade(Biquad* left, Biquad* right, float* block, std::size_t frames) noexcept
{
#if defined(__SSE2__)
    // Left goes in lane 0 and right in lane 1; the two upper lanes are zero and carry no audio.
    const auto pair = [](float l, float r) {
        return _mm_setr_ps(l, r, 0.0f, 0.0f);
    };
    __m128 b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];
    for (std::size_t i = 0; i < N; ++i) {
        b0[i] = pair(left[i].b0, right[i].b0);
        b1[i] = pair(left[i].b1, right[i].b1);
        b2[i] = pair(left[i].b2, right[i].b2);
        a1[i] = pair(left[i].a1, right[i].a1);
        a2[i] = pair(left[i].a2, right[i].a2);
        z1[i] = pair(left[i].z1, right[i].z1);
        z2[i] = pair(left[i].z2, right[i].z2);
    }
    for (std::size_t k = 0; k < frames; ++k) {
        auto* frame = reinterpret_cast<__m64*>(block + 2 * k);
        // Loads the two floats of one frame into the lower lanes and keeps zeros above. This form
        // of load has no 16-byte alignment requirement, so the block may start at any float.
        __m128 x = _mm_loadl_pi(_mm_setzero_ps(), frame);
        for (std::size_t i = 0; i < N; ++i) {
            const __m128 y = _mm_add_ps(_mm_mul_ps(b0[i], x), z1[i]);
            z1[i] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1[i], x), _mm_mul_ps(a1[i], y)), z2[i]);
            z2[i] = _mm_sub_ps(_mm_mul_ps(b2[i], x), _mm_mul_ps(a2[i], y));
            x = y;
        }
        // Writes back just the lower two lanes; a full four-lane store would overwrite the
        // following frame.
        _mm_storel_pi(frame, x);
    }
    for (std::size_t i = 0; i < N; ++i) {
        // _mm_store_ps requires a 16-byte aligned address, hence the alignas.
        alignas(16) float s1[4], s2[4];
        _mm_store_ps(s1, z1[i]);
        _mm_store_ps(s2, z2[i]);
        left[i].z1 = s1[0];
        right[i].z1 = s1[1];
        left[i].z2 = s2[0];
        right[i].z2 = s2[1];
    }
#else
    // Without SSE: the same arithmetic channel by channel.
    for (std::size_t k = 0; k < frames; ++k) {
        // A frame passes through all N sections before the next frame starts, with the output of
        // one section left in the block as input for the next.
        for (std::size_t i = 0; i < N; ++i) {
            block[2 * k] = left[i].process(block[2 * k]);
            block[2 * k + 1] = right[i].process(block[2 * k + 1]);
        }
    }
#endif
    for (std::size_t i = 0; i < N; ++i) {
        // A non-finite input would otherwise poison the section's state for good.
        for (Biquad* section : {left + i, right + i}) {
            if (!finite(section->z1) || !finite(section->z2)) {
                section->reset();
            }
        }
    }
}

} // namespace

std::optional<FilterType> filter_type_from_name(std::string_view name) noexcept
{
    // The position of a name is its FilterType code, so the order must match the enum: "notch" is
    // at index 5 and FilterType::notch is 5. A new type needs its name at the same place.
    static constexpr std::array<std::string_view, 8> kNames = {"peaking",
                                                               "low_shelf",
                                                               "high_shelf",
                                                               "low_pass",
                                                               "high_pass",
                                                               "notch",
                                                               "band_pass",
                                                               "all_pass"};
    for (std::size_t code = 0; code < kNames.size(); ++code) {
        if (kNames[code] == name) {
            return static_cast<FilterType>(code);
        }
    }
    return std::nullopt;
}

// Accepts any values and computes coefficients from them without a check; is_usable() has to be
// asked before the section is run.
Biquad::Biquad(FilterType type, float sampleRate, float freq, float q, float gain) noexcept
    : m_sampleRate(sampleRate), m_freq(freq), m_q(q), m_gain(gain), m_type(type)
{
    compute_coefficients();
}

// Redesigns the section with the same type and sample rate. The state isn't touched, so a running
// signal carries on from its history, and the new values aren't checked here.
void Biquad::update_parameters(float freq, float q, float gain) noexcept
{
    m_freq = freq;
    m_q = q;
    m_gain = gain;
    compute_coefficients();
}

// Works out the unscaled coefficients for the type, then divides them by na0. For a low pass at
// 12000 Hz, rate 48000 and q 1, w0 is π/2, c about 0 and alpha 0.5, which gives b0 = 0.5 / 1.5,
// about 0.333, b1 about 0.667 and a2 about 0.333.
void Biquad::compute_coefficients() noexcept
{
    const float w0 = kTwoPi * m_freq / m_sampleRate;
    const float c = std::cos(w0);
    const float s = std::sin(w0);
    // Divided by 40, not 20, because the peaking and shelf designs reach A squared at full effect:
    // at 6 dB, A is about 1.413 and its square about 1.995, which is 6 dB.
    const float A = std::pow(10.0f, m_gain / 40.0f);
    const float alpha = s / (2.0f * m_q);
    const float beta = 2.0f * std::sqrt(A) * alpha;

    // These starting values describe a section that passes its input unchanged.
    float nb0 = 1.0f, nb1 = 0.0f, nb2 = 0.0f, na0 = 1.0f, na1 = 0.0f, na2 = 0.0f;
    switch (m_type) {
    case FilterType::peaking:
        // At 0 dB, A is 1 and the numerator equals the denominator, so the band leaves the signal
        // as it is.
        nb0 = 1.0f + alpha * A;
        nb1 = -2.0f * c;
        nb2 = 1.0f - alpha * A;
        na0 = 1.0f + alpha / A;
        na1 = -2.0f * c;
        na2 = 1.0f - alpha / A;
        break;
    case FilterType::lowShelf:
        // The gain is A squared at 0 Hz and falls to 1 at half the sample rate; the high shelf
        // below mirrors this.
        nb0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta);
        nb1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c);
        nb2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta);
        na0 = (A + 1.0f) + (A - 1.0f) * c + beta;
        na1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c);
        na2 = (A + 1.0f) + (A - 1.0f) * c - beta;
        break;
    case FilterType::highShelf:
        nb0 = A * ((A + 1.0f) + (A - 1.0f) * c + beta);
        nb1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c);
        nb2 = A * ((A + 1.0f) + (A - 1.0f) * c - beta);
        na0 = (A + 1.0f) - (A - 1.0f) * c + beta;
        na1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
        na2 = (A + 1.0f) - (A - 1.0f) * c - beta;
        break;
    case FilterType::lowPass:
        // The three terms add up to 2 - 2c, the same as the denominator's, so the gain at 0 Hz is
        // 1.
        nb0 = (1.0f - c) / 2.0f;
        nb1 = 1.0f - c;
        nb2 = (1.0f - c) / 2.0f;
        na0 = 1.0f + alpha;
        na1 = -2.0f * c;
        na2 = 1.0f - alpha;
        break;
    case FilterType::highPass:
        nb0 = (1.0f + c) / 2.0f;
        // The negative middle term makes the sum zero, which blocks 0 Hz, while the gain at half
        // the sample rate is 1.
        nb1 = -(1.0f + c);
        nb2 = (1.0f + c) / 2.0f;
        na0 = 1.0f + alpha;
        na1 = -2.0f * c;
        na2 = 1.0f - alpha;
        break;
    case FilterType::notch:
        // The numerator is zero exactly at w0, so that frequency is removed.
        nb0 = 1.0f;
        nb1 = -2.0f * c;
        nb2 = 1.0f;
        na0 = 1.0f + alpha;
        na1 = -2.0f * c;
        na2 = 1.0f - alpha;
        break;
    case FilterType::bandPass:
        // The gain at the centre is 1 whatever the q; q sets just the width.
        nb0 = alpha;
        nb1 = 0.0f;
        nb2 = -alpha;
        na0 = 1.0f + alpha;
        na1 = -2.0f * c;
        na2 = 1.0f - alpha;
        break;
    case FilterType::allPass:
        // The numerator is the denominator in reverse order, which gives a magnitude of 1 at all
        // frequencies and changes the phase alone.
        nb0 = 1.0f - alpha;
        nb1 = -2.0f * c;
        nb2 = 1.0f + alpha;
        na0 = 1.0f + alpha;
        na1 = -2.0f * c;
        na2 = 1.0f - alpha;
        break;
    }
    // The cascades and magnitude_db() take the leading denominator coefficient as 1 and have no
    // variable for it, so it must be divided out here.
    const float inverse = 1.0f / na0;
    b0 = nb0 * inverse;
    b1 = nb1 * inverse;
    b2 = nb2 * inverse;
    a1 = na1 * inverse;
    a2 = na2 * inverse;
}

bool Biquad::is_usable() const noexcept
{
    // Written so that NaN in any value fails the test.
    const bool parametersUsable = finite(m_sampleRate) && finite(m_freq) && finite(m_q) &&
                                  finite(m_gain) && m_freq > 0.0f && m_freq < m_sampleRate / 2.0f &&
                                  m_q > 0.0f;
    if (!parametersUsable) {
        return false;
    }
    // Finite parameters can still give unusable coefficients: a peaking gain of 2000 dB makes A
    // overflow to infinity, and b0 with it.
    if (!finite(b0) || !finite(b1) || !finite(b2) || !finite(a1) || !finite(a2)) {
        return false;
    }
    // Both poles strictly inside the unit circle (the stability triangle of a second-order
    // denominator 1 + a1 z^-1 + a2 z^-2): otherwise the output grows without bound.
    return std::fabs(a2) < 1.0f && std::fabs(a1) < 1.0f + a2;
}

// Evaluates numerator and denominator on the unit circle at the angle w. The sine sums leave out
// the minus sign of the imaginary parts, which makes no difference once they are squared.
float Biquad::magnitude_db(float freq) const noexcept
{
    const float w = kTwoPi * freq / m_sampleRate;
    const float c1 = std::cos(w), s1 = std::sin(w);
    const float c2 = std::cos(2.0f * w), s2 = std::sin(2.0f * w);
    const float dRe = 1.0f + a1 * c1 + a2 * c2;
    const float dIm = a1 * s1 + a2 * s2;
    const float nRe = b0 + b1 * c1 + b2 * c2;
    const float nIm = b1 * s1 + b2 * s2;
    const float d = dRe * dRe + dIm * dIm;
    const float n = nRe * nRe + nIm * nIm;
    // Avoids dividing by a denominator that is practically zero; the section then counts as 0 dB.
    if (d < 1e-20f) {
        return 0.0f;
    }
    // The factor is 10 rather than 20 because n and d are squared magnitudes.
    return 10.0f * std::log10(n / d);
}

// A band that fails the check leaves the list as it was, and the result tells the caller. At a
// rate of 48000, a band at 24000 Hz or above is refused.
bool ParametricEQ::add_band(FilterType type, float freq, float q, float gain)
{
    Biquad section(type, m_sampleRate, freq, q, gain);
    if (!section.is_usable()) {
        return false;
    }
    m_biquads.push_back(section);
    return true;
}

void ParametricEQ::process(std::span<float> samples) noexcept
{
    Biquad* sections = m_biquads.data();
    std::size_t remaining = m_biquads.size();
    // Takes groups of four until at most three sections are left: nine run as 4, 4 and 1. Each
    // group works on the samples the previous one wrote, so the list order is kept. Without
    // sections the samples stay unchanged.
    while (remaining > 0) {
        switch (remaining) {
        case 1:
            run_cascade<1>(sections, samples);
            return;
        case 2:
            run_cascade<2>(sections, samples);
            return;
        case 3:
            run_cascade<3>(sections, samples);
            return;
        default:
            run_cascade<4>(sections, samples);
            sections += 4;
            remaining -= 4;
            break;
        }
    }
}

void ParametricEQ::process_stereo(ParametricEQ& left,
                                  ParametricEQ& right,
                                  float* block,
                                  std::size_t frames) noexcept
{
    Biquad* l = left.m_biquads.data();
    Biquad* r = right.m_biquads.data();
    // Sections are paired by index, so a surplus on one side wouldn't run. The engine builds both
    // equalisers from the same bands at the same rate, which gives equal counts. Seven pairs run
    // as 3, 3 and 1.
    std::size_t remaining = std::min(left.m_biquads.size(), right.m_biquads.size());
    while (remaining > 0) {
        switch (remaining) {
        case 1:
            run_stereo_cascade<1>(l, r, block, frames);
            return;
        case 2:
            run_stereo_cascade<2>(l, r, block, frames);
            return;
        default:
            // Groups of three keep both channels' sections in registers.
            run_stereo_cascade<3>(l, r, block, frames);
            l += 3;
            r += 3;
            remaining -= 3;
            break;
        }
    }
}

void ParametricEQ::reset() noexcept
{
    for (Biquad& section : m_biquads) {
        section.reset();
    }
}

// Adds to what output already holds, so the caller sets the starting values, zeros for a plain
// sum. Adding decibels matches running the sections in series: 3 dB and 2 dB at one frequency give
// 5 dB.
void add_frequency_response(std::span<const EqBand> bands,
                            std::span<const float> frequencies,
                            std::span<float> output,
                            float sampleRate) noexcept
{
    for (const EqBand& band : bands) {
        const Biquad section(band.type, sampleRate, band.freq, band.q, band.gain);
        // The same test as in add_band(), so the curve omits the bands the equaliser omits.
        if (!section.is_usable()) {
            continue;
        }
        // The shorter of the two spans sets the end, so no write goes past output.
        for (std::size_t i = 0; i < frequencies.size() && i < output.size(); ++i) {
            output[i] += section.magnitude_db(frequencies[i]);
        }
    }
}

} // namespace zelvor_dsp
