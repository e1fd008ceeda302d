/*
 * zelvor_dsp: the broadcaster's own signal-processing library behind a flat C interface.
 *
 * An engine processes interleaved blocks of 32-bit float samples in place, for a channel count
 * and a sample rate fixed at its creation: one filter chain per channel (the parametric
 * equaliser and any FIR convolvers), then per channel a delay line and an output gain with a linear
 * ramp. It also keeps each channel's peak of the last block.
 *
 * Calling order: zelvor_dsp_create, any number of the other calls on that handle, then exactly
 * one zelvor_dsp_destroy. The library takes no locks: the calls on one engine must not overlap,
 * and its owner serialises them. Distinct engines share no state.
 * zelvor_dsp_compute_frequency_response uses no engine and may run on any thread at any time.
 *
 * A null handle makes every function a no-op. No function reports an error other than the
 * results declared here, and no failure leaves the library as an exception.
 *
 * Band lists are NUL-terminated UTF-8 JSON arrays of band objects, for example
 *     [{"type":"peaking","freq":1000,"q":1.5,"gain":3}]
 * with the types "peaking", "low_shelf", "high_shelf", "low_pass", "high_pass", "notch",
 * "band_pass" and "all_pass"; "freq" (Hz) is required, "q" defaults to 1 and "gain" (dB) to 0.
 * A band whose frequency is not above 0 and below half the sample rate, whose q is not above 0,
 * or whose values are not finite is left out, so that no band can make the output not a number.
 */
#ifndef ZELVOR_DSP_H
#define ZELVOR_DSP_H

#include <stdbool.h>
#include <stdint.h>

#if defined(ZELVOR_DSP_BUILDING)
#define ZELVOR_DSP_API __attribute__((visibility("default")))
#else
#define ZELVOR_DSP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The opaque engine; its address is the handle and means nothing else to the caller. */
typedef struct zelvor_dsp_engine zelvor_dsp_engine; /* NOLINT(modernize-use-using): C */

/* A new engine: enabled, no filters, unity gain, no delay, peaks 0. Null when channels is 0, the
 * sample rate (Hz) is not above 0, or memory runs out. */
ZELVOR_DSP_API zelvor_dsp_engine* zelvor_dsp_create(uint32_t channels, double sample_rate);

/* Releases the engine and all it owns; null is ignored. The handle is invalid afterwards. */
ZELVOR_DSP_API void zelvor_dsp_destroy(zelvor_dsp_engine* engine);

/* Processes frames x channels interleaved samples in place, walking them with the engine's own
 * channel count as the stride; channels only bounds the block (pass the engine's count). When
 * channels is below the engine's count, only the whole engine frames that fit are processed.
 * Blocks of any length are accepted. A disabled engine leaves the samples and its state as they
 * are but still takes the peaks. Nothing happens for a null pointer or 0 frames or channels. */
ZELVOR_DSP_API void
zelvor_dsp_process(zelvor_dsp_engine* engine, float* samples, uint32_t frames, uint32_t channels);

/* Replaces every channel's filter chain with an equaliser of the listed bands, designed at the
 * engine's sample rate. A text that is null, not valid UTF-8 or not a band list changes nothing.
 * "[]" leaves every channel with an equaliser that passes samples unchanged. */
ZELVOR_DSP_API void zelvor_dsp_load_peq(zelvor_dsp_engine* engine, const char* bands_json);

/* Appends to the chain of one channel (from 0) a convolver with a copy of the tap_count taps,
 * after the filters already there; the channel's output is then also convolved with the taps
 * and delayed by 512 samples. Each call adds an independent convolver; zelvor_dsp_load_peq
 * removes them all. Null taps, a count of 0 or a channel not below the engine's channel count
 * change nothing. */
ZELVOR_DSP_API void zelvor_dsp_load_fir(zelvor_dsp_engine* engine,
                                        const float* taps,
                                        uint32_t tap_count,
                                        uint32_t channel);

/* Clears the signal state: filter histories, delay lines (zeros, position 0); a running gain ramp
 * ends at its target. Filters, gain targets and delay lengths stay. */
ZELVOR_DSP_API void zelvor_dsp_reset(zelvor_dsp_engine* engine);

/* Switches processing on or off; an engine starts enabled. */
ZELVOR_DSP_API void zelvor_dsp_set_enabled(zelvor_dsp_engine* engine, bool enabled);

/* Ramps every channel's gain linearly to gain_db (dB) over max(rate / 1000, 48) samples. A
 * non-finite gain is ignored. */
ZELVOR_DSP_API void zelvor_dsp_set_gain(zelvor_dsp_engine* engine, float gain_db);

/* Gives every channel a new zero-filled delay line of delay_samples samples (0: no delay). */
ZELVOR_DSP_API void zelvor_dsp_set_delay(zelvor_dsp_engine* engine, uint32_t delay_samples);

/* The largest absolute sample value (linear) of the channel in the last block processed; 0 for a
 * null handle or a channel not below the engine's channel count. */
ZELVOR_DSP_API float zelvor_dsp_get_peak_level(const zelvor_dsp_engine* engine, uint32_t channel);

/* Writes to output[i] (dB) the summed magnitude response of the listed bands at frequencies[i]
 * (Hz), for i below count, at the given sample rate (Hz); with count 0 nothing is written. False
 * when a pointer is null or the text is not valid UTF-8 or not a band list. */
ZELVOR_DSP_API bool zelvor_dsp_compute_frequency_response(const char* bands_json,
                                                          const float* frequencies,
                                                          uint32_t count,
                                                          float* output,
                                                          float sample_rate);

#ifdef __cplusplus
}
#endif

#endif /* ZELVOR_DSP_H */
