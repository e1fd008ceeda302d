// The exported C interface: argument checks, then the engine. Every function catches whatever the
// engine may throw (only running out of memory can), so that no exception leaves the library; a
// call that fails that way changes nothing and reports the failure its result allows.

#include "zelvor_dsp/zelvor_dsp.h"

#include "engine/dsp_engine.h"
#include "filters/biquad.h"
#include "lib/band_list_parser.h"
#include "util/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

struct zelvor_dsp_engine
{
    zelvor_dsp::DspEngine engine;
};

namespace {

std::optional<std::vector<zelvor_dsp::EqBand>> parse_band_text(const char* text)
{
    const std::string_view view(text, std::strlen(text));
    if (!zelvor_dsp::is_valid_utf8(view)) {
        return std::nullopt;
    }
    return zelvor_dsp::parse_peq_json(view);
}

} // namespace

extern "C" {

zelvor_dsp_engine* zelvor_dsp_create(uint32_t channels, double sample_rate)
{
    if (channels == 0 || !(sample_rate > 0.0) || !std::isfinite(sample_rate)) {
        return nullptr;
    }
    try {
        return new zelvor_dsp_engine{zelvor_dsp::DspEngine(channels, sample_rate)};
    } catch (...) {
        return nullptr;
    }
}

void zelvor_dsp_destroy(zelvor_dsp_engine* engine)
{
    delete engine;
}

void zelvor_dsp_process(zelvor_dsp_engine* engine,
                        float* samples,
                        uint32_t frames,
                        uint32_t channels)
{
    if (engine == nullptr || samples == nullptr || frames == 0 || channels == 0) {
        return;
    }
    // The block holds frames x channels samples; the engine walks it with its own stride, so
    // only the whole engine frames inside the block are processed.
    const std::uint64_t samplesInBlock = std::uint64_t{frames} * channels;
    const std::uint64_t engineFrames =
        std::min<std::uint64_t>(frames, samplesInBlock / engine->engine.channel_count());
    engine->engine.process(samples, static_cast<std::size_t>(engineFrames));
}

void zelvor_dsp_load_peq(zelvor_dsp_engine* engine, const char* bands_json)
{
    if (engine == nullptr || bands_json == nullptr) {
        return;
    }
    try {
        if (const auto bands = parse_band_text(bands_json)) {
            engine->engine.load_parametric_eq(*bands);
        }
    } catch (...) {
        // Out of memory: the chains loaded before stay in force.
    }
}

void zelvor_dsp_load_fir(zelvor_dsp_engine* engine,
                         const float* taps,
                         uint32_t tap_count,
                         uint32_t channel)
{
    if (engine == nullptr || taps == nullptr || tap_count == 0 ||
        channel >= engine->engine.channel_count()) {
        return;
    }
    try {
        engine->engine.load_fir(std::span(taps, tap_count), channel);
    } catch (...) {
        // Out of memory: the chain stays as it was.
    }
}

void zelvor_dsp_reset(zelvor_dsp_engine* engine)
{
    if (engine != nullptr) {
        engine->engine.reset();
    }
}

void zelvor_dsp_set_enabled(zelvor_dsp_engine* engine, bool enabled)
{
    if (engine != nullptr) {
        engine->engine.set_enabled(enabled);
    }
}

void zelvor_dsp_set_gain(zelvor_dsp_engine* engine, float gain_db)
{
    if (engine != nullptr) {
        engine->engine.set_gain_db(gain_db);
    }
}

void zelvor_dsp_set_delay(zelvor_dsp_engine* engine, uint32_t delay_samples)
{
    if (engine == nullptr) {
        return;
    }
    try {
        engine->engine.set_delay_samples(delay_samples);
    } catch (...) {
        // Out of memory: the delay lines stay as they were.
    }
}

float zelvor_dsp_get_peak_level(const zelvor_dsp_engine* engine, uint32_t channel)
{
    return engine == nullptr ? 0.0f : engine->engine.peak(channel);
}

bool zelvor_dsp_compute_frequency_response(const char* bands_json,
                                           const float* frequencies,
                                           uint32_t count,
                                           float* output,
                                           float sample_rate)
{
    if (bands_json == nullptr || frequencies == nullptr || output == nullptr) {
        return false;
    }
    try {
        const auto bands = parse_band_text(bands_json);
        if (!bands) {
            return false;
        }
        if (count == 0) {
            return true;
        }
        std::fill(output, output + count, 0.0f);
        zelvor_dsp::add_frequency_response(
            *bands, std::span(frequencies, count), std::span(output, count), sample_rate);
        return true;
    } catch (...) {
        return false;
    }
}

} // extern "C"
