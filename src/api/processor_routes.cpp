#include "api/processor_routes.h"

#include "api/json_body.h"
#include "audio/audio_processor.h"
#include "audio/dsp_engine.h"
#include "broadcast/broadcaster_state.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <optional>

namespace zelvor::api {

using namespace Qt::StringLiterals;
using audio::AudioProcessor;

namespace {

// The equaliser's ranges: gains in dB, the middle frequency in Hz.
constexpr double kEqGainMin = -12.0;
constexpr double kEqGainMax = 12.0;
constexpr double kEqMidFreqMin = 200.0;
constexpr double kEqMidFreqMax = 8000.0;

// The equaliser's shelves stand where the processor's own stage has them; only the middle band
// moves.
constexpr int kLowShelfFreq = 200;
constexpr int kHighShelfFreq = 8000;
constexpr double kShelfQ = 0.707;
constexpr double kPeakingQ = 1.5;

/// The five equaliser settings, in double precision as the caller gave them (after clamping).
struct Equaliser
{
    bool enabled = false;
    double lowGain = 0.0;
    double midGain = 0.0;
    double midFreq = 0.0;
    double highGain = 0.0;
};

QJsonObject eqJSON(const AudioProcessor::Parameters& p)
{
    return {
        {u"lowGain"_s, double(p.eqLowGain)},
        {u"midGain"_s, double(p.eqMidGain)},
        {u"midFreq"_s, double(p.eqMidFreq)},
        {u"highGain"_s, double(p.eqHighGain)},
        {u"enabled"_s, p.eqEnabled},
    };
}

/// The body's names of the five equaliser members.
struct EqualiserKeys
{
    QLatin1StringView enabled;
    QLatin1StringView lowGain;
    QLatin1StringView midGain;
    QLatin1StringView midFreq;
    QLatin1StringView highGain;
};

constexpr EqualiserKeys kEqRouteKeys{
    "enabled"_L1, "lowGain"_L1, "midGain"_L1, "midFreq"_L1, "highGain"_L1};
constexpr EqualiserKeys kProcessorRouteKeys{
    "eqEnabled"_L1, "eqLowGain"_L1, "eqMidGain"_L1, "eqMidFreq"_L1, "eqHighGain"_L1};

/// Each member the body gives, else the processor's current value; clamped.
Equaliser equaliserFrom(const QJsonObject& body,
                        const EqualiserKeys& keys,
                        const AudioProcessor::Parameters& current)
{
    const auto number = [&](QLatin1StringView key, float fallback, double lo, double hi) {
        return std::clamp(jsonDouble(body.value(key)).value_or(double(fallback)), lo, hi);
    };
    Equaliser eq;
    eq.enabled = jsonFlag(body.value(keys.enabled)).value_or(current.eqEnabled);
    eq.lowGain = number(keys.lowGain, current.eqLowGain, kEqGainMin, kEqGainMax);
    eq.midGain = number(keys.midGain, current.eqMidGain, kEqGainMin, kEqGainMax);
    eq.midFreq = number(keys.midFreq, current.eqMidFreq, kEqMidFreqMin, kEqMidFreqMax);
    eq.highGain = number(keys.highGain, current.eqHighGain, kEqGainMin, kEqGainMax);
    return eq;
}

/// The three-band list the DSP engine reads: a low shelf, a peaking band at the middle
/// frequency and a high shelf, as compact JSON. Nothing when a value has no JSON form (not
/// finite).
std::optional<QString> bandListJSON(const Equaliser& eq)
{
    if (!std::isfinite(eq.lowGain) || !std::isfinite(eq.midGain) || !std::isfinite(eq.midFreq) ||
        !std::isfinite(eq.highGain)) {
        return std::nullopt;
    }
    const auto band = [](const QString& type, const QJsonValue& freq, double q, double gain) {
        return QJsonObject{{u"type"_s, type}, {u"freq"_s, freq}, {u"q"_s, q}, {u"gain"_s, gain}};
    };
    const QJsonArray bands{
        band(u"low_shelf"_s, kLowShelfFreq, kShelfQ, eq.lowGain),
        band(u"peaking"_s, eq.midFreq, kPeakingQ, eq.midGain),
        band(u"high_shelf"_s, kHighShelfFreq, kShelfQ, eq.highGain),
    };
    return QString::fromUtf8(QJsonDocument(bands).toJson(QJsonDocument::Compact));
}

/// Writes the equaliser into the processor and, during a broadcast, into the DSP engine: on, it
/// loads the band list and switches the engine on (the processor then leaves its own equaliser
/// stage to the engine, so the equaliser acts once); off, it switches the engine off, which keeps
/// its bands for later.
void applyEQ(broadcast::BroadcasterState& state, const Equaliser& eq)
{
    AudioProcessor& processor = state.audioProcessor();
    processor.setEqEnabled(eq.enabled);
    processor.setEqLowGain(float(eq.lowGain));
    processor.setEqMidGain(float(eq.midGain));
    processor.setEqMidFreq(float(eq.midFreq));
    processor.setEqHighGain(float(eq.highGain));

    audio::DspEngine* engine = state.dspEngine();
    if (engine == nullptr) {
        return;
    }
    if (eq.enabled) {
        if (const auto bands = bandListJSON(eq)) {
            engine->loadPEQ(*bands);
        }
        engine->setEnabled(true);
    } else {
        engine->setEnabled(false);
    }
}

QJsonObject equaliserAnswer(broadcast::BroadcasterState& state)
{
    return {
        {u"eq"_s, eqJSON(state.audioProcessor().parameters())},
        {u"dspActive"_s, state.dspEngine() != nullptr},
    };
}

QJsonObject processorPayload(broadcast::BroadcasterState& state)
{
    const AudioProcessor& processor = state.audioProcessor();
    const AudioProcessor::Parameters p = processor.parameters();
    return {
        {u"gateEnabled"_s, p.gateEnabled},
        {u"gateThreshold"_s, double(p.gateThreshold)},
        {u"compressorEnabled"_s, p.compressorEnabled},
        {u"compressorThreshold"_s, double(p.compressorThreshold)},
        {u"compressorRatio"_s, double(p.compressorRatio)},
        {u"compressorAttackMs"_s, double(p.compressorAttack) * 1000.0},
        {u"compressorReleaseMs"_s, double(p.compressorRelease) * 1000.0},
        {u"limiterEnabled"_s, p.limiterEnabled},
        {u"limiterCeiling"_s, double(p.limiterCeiling)},
        {u"eq"_s, eqJSON(p)},
        {u"dspActive"_s, state.dspEngine() != nullptr},
        {u"metrics"_s,
         QJsonObject{
             {u"gateOpen"_s, processor.metricsGateIsOpen()},
             {u"compressorGainReduction"_s, double(processor.metricsCompressorGainReduction())},
             {u"limiterGainReduction"_s, double(processor.metricsLimiterGainReduction())},
         }},
    };
}

ApiResponse getEQ(broadcast::BroadcasterState& state, const QJsonObject& /*body*/)
{
    return ApiResponse::ok(equaliserAnswer(state));
}

// Never refuses: a body without any member re-applies the equaliser as it stands (and sends the
// band list to a running broadcast again).
ApiResponse setEQ(broadcast::BroadcasterState& state, const QJsonObject& body)
{
    applyEQ(state, equaliserFrom(body, kEqRouteKeys, state.audioProcessor().parameters()));
    return ApiResponse::changed(equaliserAnswer(state));
}

ApiResponse getProcessor(broadcast::BroadcasterState& state, const QJsonObject& /*body*/)
{
    return ApiResponse::ok(processorPayload(state));
}

// A preset first, then the single settings over it, then the equaliser when the body names any
// of its members. An unknown preset is refused before anything is written.
ApiResponse setProcessor(broadcast::BroadcasterState& state, const QJsonObject& body)
{
    AudioProcessor& processor = state.audioProcessor();

    std::optional<AudioProcessor::Preset> preset;
    if (const auto text = jsonText(body.value("preset"_L1))) {
        const QString name = text->trimmed().toLower();
        if (!name.isEmpty()) {
            preset = AudioProcessor::presetNamed(name.toStdString());
            if (!preset) {
                return ApiResponse::error(400,
                                          u"Unknown preset. Use off, voice, music, or loud."_s);
            }
        }
    }
    if (preset) {
        processor.applyPreset(*preset);
    }

    const auto flag = [&](QLatin1StringView key, void (AudioProcessor::*setter)(bool)) {
        if (const auto value = jsonFlag(body.value(key))) {
            (processor.*setter)(*value);
        }
    };
    // Held to lo...hi in the body's unit, then multiplied by scale into the processor's.
    const auto number = [&](QLatin1StringView key,
                            double lo,
                            double hi,
                            void (AudioProcessor::*setter)(float),
                            double scale = 1.0) {
        if (const auto value = jsonDouble(body.value(key))) {
            (processor.*setter)(float(std::clamp(*value, lo, hi) * scale));
        }
    };
    constexpr double kSecondsPerMs = 0.001;
    flag("gateEnabled"_L1, &AudioProcessor::setGateEnabled);
    number("gateThreshold"_L1, -80.0, -20.0, &AudioProcessor::setGateThreshold);
    flag("compressorEnabled"_L1, &AudioProcessor::setCompressorEnabled);
    number("compressorThreshold"_L1, -60.0, 0.0, &AudioProcessor::setCompressorThreshold);
    number("compressorRatio"_L1, 1.5, 20.0, &AudioProcessor::setCompressorRatio);
    number(
        "compressorAttackMs"_L1, 0.1, 100.0, &AudioProcessor::setCompressorAttack, kSecondsPerMs);
    number("compressorReleaseMs"_L1,
           10.0,
           1000.0,
           &AudioProcessor::setCompressorRelease,
           kSecondsPerMs);
    flag("limiterEnabled"_L1, &AudioProcessor::setLimiterEnabled);
    number("limiterCeiling"_L1, -6.0, 0.0, &AudioProcessor::setLimiterCeiling);

    // The key alone counts, whatever its value: a member of the wrong type re-applies the
    // current equaliser.
    const EqualiserKeys& eqKeys = kProcessorRouteKeys;
    if (body.contains(eqKeys.enabled) || body.contains(eqKeys.lowGain) ||
        body.contains(eqKeys.midGain) || body.contains(eqKeys.midFreq) ||
        body.contains(eqKeys.highGain)) {
        applyEQ(state, equaliserFrom(body, eqKeys, processor.parameters()));
    }

    return ApiResponse::changed(processorPayload(state));
}

} // namespace

std::vector<Route> processorRoutes()
{
    return {
        {"GET"_L1, "/eq"_L1, BodyRule::notRead, &getEQ},
        {"POST"_L1, "/eq"_L1, BodyRule::required, &setEQ},
        {"GET"_L1, "/processor"_L1, BodyRule::notRead, &getProcessor},
        {"POST"_L1, "/processor"_L1, BodyRule::required, &setProcessor},
    };
}

} // namespace zelvor::api
