#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zelvor::audio::internal {

/// Decibel conversions for the per-sample paths of the dynamics stages, computed inline from a
/// float's exponent and a short polynomial instead of through the maths library, whose calls
/// would otherwise cost most of the processor's time.
///
/// Over the levels that reach a gain computer (magnitudes of 1e-10 to 1e4, gains of -200 to
/// +80 dB) both stay within about one float rounding of the exact value: decibelsOf() within
/// 2e-6 dB plus one part in 1e7 of the result, gainOfDecibels() within three parts in 1e7 (the
/// processor's tests hold them to that). That is as close as the library's own float functions
/// come, and far below anything audible (a gain error of 3e-7 is -130 dB).
///
/// The cores (...Normal, ...InRange) have no branch, so that a loop over a block of samples
/// runs without mispredictions (and may be vectorised); the plain forms check their argument and
/// hand whatever the core does not cover to the maths library.
///
/// Thread: any; real-time safe.

namespace decibels_detail {

// 20 log10(2), the decibels of one octave, split so that an integer of up to 11 bits times the
// high part is exact in float.
inline constexpr float kOctaveHigh = 6.0205078125F; // 6165 / 1024
inline constexpr float kOctaveLow = 9.21007796e-05F;
inline constexpr float kOctave = 6.02059991F;
inline constexpr float kOctavesPerDecibel = 0.166096404F;

} // namespace decibels_detail

/// 20 log10(x) for a positive, normal, finite x (at least 2^-126); anything else gives an
/// unspecified value.
inline float decibelsOfNormal(float x)
{
    using namespace decibels_detail;
    const auto bits = std::bit_cast<std::uint32_t>(x);
    // x = 2^e m with sqrt(1/2) <= m < sqrt(2): the offset of the bits from those of sqrt(1/2)
    // carries into the exponent field exactly where the mantissa passes sqrt(2).
    const auto offset = static_cast<std::int32_t>(bits - 0x3F3504F3U);
    const std::int32_t e = offset >> 23; // floor: the shift of a negative number is arithmetic
    const float m = std::bit_cast<float>(bits - (static_cast<std::uint32_t>(e) << 23));
    // log2(m) = 2 / ln 2 (t + t^3 / 3 + t^5 / 5 + ...) with t = (m - 1) / (m + 1), |t| < 0.172;
    // the terms after t^9 add less than 1e-9.
    const float t = (m - 1.0F) / (m + 1.0F);
    const float t2 = t * t;
    const float log2m =
        t * (2.88539008F +
             t2 * (0.961796694F + t2 * (0.577078016F + t2 * (0.412198583F + t2 * 0.320598898F))));
    // e times the high part is exact, so only the final sum rounds noticeably.
    const auto octaves = static_cast<float>(e);
    return octaves * kOctaveHigh + (octaves * kOctaveLow + log2m * kOctave);
}

/// 20 log10(x). A magnitude that is not a positive, normal, finite float (0, a denormal, an
/// infinity, a NaN, a negative number) goes to std::log10, so such inputs read exactly as there.
inline float decibelsOf(float x)
{
    if (std::bit_cast<std::uint32_t>(x) - 0x00800000U >= 0x7F000000U) {
        return 20.0F * std::log10(x);
    }
    return decibelsOfNormal(x);
}

/// Whether gainOfDecibelsInRange() covers db: -750 < db < 750 (false for a NaN).
inline bool gainInRange(float db)
{
    return db > -750.0F && db < 750.0F;
}

/// 10^(db / 20) for gainInRange(db); anything else gives an unspecified value.
inline float gainOfDecibelsInRange(float db)
{
    using namespace decibels_detail;
    // 10^(db / 20) = 2^n 2^f: n the nearest whole number of octaves (rounded by the addition of
    // 1.5 x 2^23), f the rest, |f| <= 1/2, taken off in dB with the split octave so that it
    // keeps its precision.
    constexpr float kRounder = 12582912.0F;
    const float n = (db * kOctavesPerDecibel + kRounder) - kRounder;
    const float f = ((db - n * kOctaveHigh) - n * kOctaveLow) * kOctavesPerDecibel;
    // 2^f = e^(f ln 2) by its series to the 7th power: the rest is below 6e-9 for |f| <= 1/2.
    const float p =
        1.0F +
        f * (0.693147181F +
             f * (0.240226507F +
                  f * (0.0555041087F +
                       f * (0.00961812911F +
                            f * (0.00133335581F + f * (0.000154035304F + f * 1.52527338e-05F))))));
    const auto exponent = static_cast<std::int32_t>(n) + 127;
    return p * std::bit_cast<float>(static_cast<std::uint32_t>(exponent) << 23);
}

/// 10^(db / 20), the linear gain of db decibels. What gainOfDecibelsInRange() does not cover
/// (very large gains and reductions, a NaN) goes to std::pow and reads exactly as there.
inline float gainOfDecibels(float db)
{
    if (!gainInRange(db)) {
        return std::pow(10.0F, db / 20.0F);
    }
    return gainOfDecibelsInRange(db);
}

#if defined(__SSE2__)

/// decibelsOfNormal() of four values at once: lane for lane the same operations in the same
/// order, so each lane equals what decibelsOfNormal() gives for it.
inline __m128 decibelsOfNormal(__m128 x)
{
    using namespace decibels_detail;
    const __m128i bits = _mm_castps_si128(x);
    const __m128i e = _mm_srai_epi32(_mm_sub_epi32(bits, _mm_set1_epi32(0x3F3504F3)), 23);
    const __m128 m = _mm_castsi128_ps(_mm_sub_epi32(bits, _mm_slli_epi32(e, 23)));
    const __m128 one = _mm_set1_ps(1.0F);
    const __m128 t = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one));
    const __m128 t2 = _mm_mul_ps(t, t);
    __m128 series =
        _mm_add_ps(_mm_set1_ps(0.412198583F), _mm_mul_ps(t2, _mm_set1_ps(0.320598898F)));
    series = _mm_add_ps(_mm_set1_ps(0.577078016F), _mm_mul_ps(t2, series));
    series = _mm_add_ps(_mm_set1_ps(0.961796694F), _mm_mul_ps(t2, series));
    series = _mm_add_ps(_mm_set1_ps(2.88539008F), _mm_mul_ps(t2, series));
    const __m128 log2m = _mm_mul_ps(t, series);
    const __m128 octaves = _mm_cvtepi32_ps(e);
    return _mm_add_ps(_mm_mul_ps(octaves, _mm_set1_ps(kOctaveHigh)),
                      _mm_add_ps(_mm_mul_ps(octaves, _mm_set1_ps(kOctaveLow)),
                                 _mm_mul_ps(log2m, _mm_set1_ps(kOctave))));
}

/// gainOfDecibelsInRange() of four values at once, each lane equal to what it gives.
inline __m128 gainOfDecibelsInRange(__m128 db)
{
    using namespace decibels_detail;
    const __m128 rounder = _mm_set1_ps(12582912.0F);
    const __m128 n =
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(db, _mm_set1_ps(kOctavesPerDecibel)), rounder), rounder);
    const __m128 f = _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(db, _mm_mul_ps(n, _mm_set1_ps(kOctaveHigh))),
                                           _mm_mul_ps(n, _mm_set1_ps(kOctaveLow))),
                                _mm_set1_ps(kOctavesPerDecibel));
    __m128 p =
        _mm_add_ps(_mm_set1_ps(0.000154035304F), _mm_mul_ps(f, _mm_set1_ps(1.52527338e-05F)));
    p = _mm_add_ps(_mm_set1_ps(0.00133335581F), _mm_mul_ps(f, p));
    p = _mm_add_ps(_mm_set1_ps(0.00961812911F), _mm_mul_ps(f, p));
    p = _mm_add_ps(_mm_set1_ps(0.0555041087F), _mm_mul_ps(f, p));
    p = _mm_add_ps(_mm_set1_ps(0.240226507F), _mm_mul_ps(f, p));
    p = _mm_add_ps(_mm_set1_ps(0.693147181F), _mm_mul_ps(f, p));
    p = _mm_add_ps(_mm_set1_ps(1.0F), _mm_mul_ps(f, p));
    const __m128i exponent = _mm_add_epi32(_mm_cvttps_epi32(n), _mm_set1_epi32(127));
    return _mm_mul_ps(p, _mm_castsi128_ps(_mm_slli_epi32(exponent, 23)));
}

#endif

} // namespace zelvor::audio::internal
