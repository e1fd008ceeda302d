/*
 * Keeps the panel's copy of the processing settings, the selected preset and the processor in
 * step. A change to the settings or the selection goes through edit(), which takes a snapshot,
 * lets the change happen and has runChangeHandlers() work out from the differences whether to
 * apply a preset, look for a matching one or write to the processor, until nothing differs. Writes
 * leave through syncToProcessor() and a ProcessorAccess, whose implementation here forwards to the
 * broadcaster's processor and DSP engine. User presets live in the settings store, and a
 * self-renewing timer polls activity between appear() and disappear().
 */
#include "ui/view_models/audio_processor_view_model.h"

#include "audio/audio_processor.h"
#include "audio/dsp_engine.h"
#include "broadcast/broadcaster_state.h"
#include "common/clock.h"
#include "common/settings_store.h"

#include <QMetaType>
#include <QVariant>

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using processing_panel::Slider;

// ---- BroadcasterProcessorAccess ---------------------------------------------------------------

BroadcasterProcessorAccess::BroadcasterProcessorAccess(broadcast::BroadcasterState& state)
    : m_state(state)
{}

bool BroadcasterProcessorAccess::read(ProcessorSwitch which) const
{
    // The processor is asked for on every call, here and in the other accessors; no reference to
    // it is kept.
    const audio::AudioProcessor& p = m_state.audioProcessor();
    switch (which) {
    case ProcessorSwitch::gate:
        return p.gateEnabled();
    case ProcessorSwitch::compressor:
        return p.compressorEnabled();
    case ProcessorSwitch::limiter:
        return p.limiterEnabled();
    case ProcessorSwitch::equaliser:
        return p.eqEnabled();
    }
    // Reached only by a value that names no switch, which reads as off.
    return false;
}

float BroadcasterProcessorAccess::read(ProcessorValue which) const
{
    const audio::AudioProcessor& p = m_state.audioProcessor();
    switch (which) {
    case ProcessorValue::gateThreshold:
        return p.gateThreshold();
    case ProcessorValue::compressorThreshold:
        return p.compressorThreshold();
    case ProcessorValue::compressorRatio:
        return p.compressorRatio();
    case ProcessorValue::compressorAttack:
        return p.compressorAttack();
    case ProcessorValue::compressorRelease:
        return p.compressorRelease();
    case ProcessorValue::limiterCeiling:
        return p.limiterCeiling();
    case ProcessorValue::eqLowGain:
        return p.eqLowGain();
    case ProcessorValue::eqMidGain:
        return p.eqMidGain();
    case ProcessorValue::eqMidFreq:
        return p.eqMidFreq();
    case ProcessorValue::eqHighGain:
        return p.eqHighGain();
    }
    return 0.0F;
}

void BroadcasterProcessorAccess::write(ProcessorSwitch which, bool on)
{
    audio::AudioProcessor& p = m_state.audioProcessor();
    switch (which) {
    case ProcessorSwitch::gate:
        p.setGateEnabled(on);
        return;
    case ProcessorSwitch::compressor:
        p.setCompressorEnabled(on);
        return;
    case ProcessorSwitch::limiter:
        p.setLimiterEnabled(on);
        return;
    case ProcessorSwitch::equaliser:
        p.setEqEnabled(on);
        return;
    }
}

// Passes the value on unconverted, so attack and release must arrive in seconds; syncToProcessor()
// does that conversion.
void BroadcasterProcessorAccess::write(ProcessorValue which, float value)
{
    audio::AudioProcessor& p = m_state.audioProcessor();
    switch (which) {
    case ProcessorValue::gateThreshold:
        p.setGateThreshold(value);
        return;
    case ProcessorValue::compressorThreshold:
        p.setCompressorThreshold(value);
        return;
    case ProcessorValue::compressorRatio:
        p.setCompressorRatio(value);
        return;
    case ProcessorValue::compressorAttack:
        p.setCompressorAttack(value);
        return;
    case ProcessorValue::compressorRelease:
        p.setCompressorRelease(value);
        return;
    case ProcessorValue::limiterCeiling:
        p.setLimiterCeiling(value);
        return;
    case ProcessorValue::eqLowGain:
        p.setEqLowGain(value);
        return;
    case ProcessorValue::eqMidGain:
        p.setEqMidGain(value);
        return;
    case ProcessorValue::eqMidFreq:
        p.setEqMidFreq(value);
        return;
    case ProcessorValue::eqHighGain:
        p.setEqHighGain(value);
        return;
    }
}

ProcessorAccess::Metrics BroadcasterProcessorAccess::metrics() const
{
    const audio::AudioProcessor& p = m_state.audioProcessor();
    // Filled by position: the order must follow the fields of Metrics. Four of the five are
    // floats, so a swap among them would still compile.
    return {p.metricsGateIsOpen(),
            p.metricsCompressorGainReduction(),
            p.metricsLimiterGainReduction(),
            p.metricsTruePeakLeft(),
            p.metricsTruePeakRight()};
}

// Looks the engine up afresh each time, since it exists only while a broadcast runs. The result
// points to the one m_engine member, which the next call retargets, so callers should use it at
// once and not keep it.
EqualiserEngine* BroadcasterProcessorAccess::equaliserEngine()
{
    m_engine.engine = m_state.dspEngine();
    return m_engine.engine != nullptr ? &m_engine : nullptr;
}

void BroadcasterProcessorAccess::Engine::loadPEQ(const QString& bandsJSON)
{
    engine->loadPEQ(bandsJSON);
}

void BroadcasterProcessorAccess::Engine::setEnabled(bool enabled)
{
    engine->setEnabled(enabled);
}

// ---- AudioProcessorViewModel ------------------------------------------------------------------

namespace {

/// What the controls do after the changes from `before` to `after`. A control that is hidden
/// (its stage off) before or after the change does nothing.
struct DueHandlers
{
    // Look for the built-in preset the settings now match, then write everything to the processor.
    bool recognise = false;
    // Write everything to the processor and leave the selected preset alone.
    bool push = false;
};

// Compares two snapshots and collects what is due; several changes of the same sort still lead to
// one action per round.
DueHandlers dueHandlers(const ProcessingSettings& before, const ProcessingSettings& after)
{
    DueHandlers due;
    const auto recogniseIf = [&due](bool changed) {
        due.recognise = due.recognise || changed;
    };
    const auto pushIf = [&due](bool changed) {
        due.push = due.push || changed;
    };
    // The four switches are always shown.
    recogniseIf(before.gateEnabled != after.gateEnabled);
    recogniseIf(before.compressorEnabled != after.compressorEnabled);
    recogniseIf(before.limiterEnabled != after.limiterEnabled);
    pushIf(before.eqEnabled != after.eqEnabled);

    // The stage must be on in both snapshots. If a preset switches the gate on and moves its
    // threshold together, only the switch counts, and that alone already causes the full write.
    if (before.gateEnabled && after.gateEnabled) {
        recogniseIf(before.gateThreshold != after.gateThreshold);
    }
    if (before.compressorEnabled && after.compressorEnabled) {
        recogniseIf(before.compressorThreshold != after.compressorThreshold);
        recogniseIf(before.compressorRatio != after.compressorRatio);
        // The times only push: moving attack or release does not look for another preset.
        pushIf(before.compressorAttack != after.compressorAttack);
        pushIf(before.compressorRelease != after.compressorRelease);
    }
    if (before.limiterEnabled && after.limiterEnabled) {
        recogniseIf(before.limiterCeiling != after.limiterCeiling);
    }
    if (before.eqEnabled && after.eqEnabled) {
        pushIf(before.eqLowGain != after.eqLowGain);
        pushIf(before.eqMidGain != after.eqMidGain);
        pushIf(before.eqMidFreq != after.eqMidFreq);
        pushIf(before.eqHighGain != after.eqHighGain);
    }
    return due;
}

/// Each round settles what the previous one changed; applying a preset and recognising it again
/// settles within three, so this bound is never reached by the panel's own rules.
constexpr int kMaxHandlerRounds = 16;

constexpr double kMillisecondsPerSecond = 1000.0;

} // namespace

// Reads nothing from the processor; the settings hold their defaults until appear() or
// loadFromProcessor() runs. The member order in the class matters: m_ownClock must be built before
// m_timers, which may refer to it.
AudioProcessorViewModel::AudioProcessorViewModel(ProcessorAccess& processor,
                                                 common::SettingsStore& settings,
                                                 common::Clock* clock,
                                                 QObject* parent)
    : QObject(parent), m_processor(processor), m_store(settings),
      m_ownClock(clock != nullptr ? nullptr : std::make_unique<common::SystemClock>()),
      m_timers(clock != nullptr ? *clock : *m_ownClock)
{}

// Defined here, where clock.h is included, because the unique_ptr needs the complete Clock type to
// delete it.
AudioProcessorViewModel::~AudioProcessorViewModel() = default;

ProcessingPanelPresentation AudioProcessorViewModel::presentation() const
{
    return presentProcessingPanel(m_settings, m_selected, m_customPresets);
}

void AudioProcessorViewModel::appear()
{
    loadFromProcessor();
    loadCustomPresetsFromDisk();
    // A second appear() without a disappear() must not start another timer: m_pollTimer holds one
    // id, so the earlier chain could no longer be stopped.
    if (!isPolling()) {
        schedulePoll();
    }
    // Sent even when edit() has already signalled, because edit() does not watch the list of user
    // presets that was just loaded.
    Q_EMIT changed();
}

void AudioProcessorViewModel::disappear()
{
    m_timers.stop(m_pollTimer);
    // isPolling() goes by this id alone; left set, it would keep the next appear() from polling
    // again.
    m_pollTimer = common::TimerQueue::TimerId::none;
}

// The way in for changes to the settings or the selection: the handlers run to the end first, so
// listeners see only the settled result, and at most one signal is sent.
template <typename Edit>
void AudioProcessorViewModel::edit(Edit&& change)
{
    const ProcessingSettings before = m_settings;
    const std::optional<ProcessorPreset> selectedBefore = m_selected;
    change();
    runChangeHandlers(before, selectedBefore);
    // Compares the start with the settled end, so a change that the handlers turn back sends no
    // signal.
    if (m_settings != before || m_selected != selectedBefore) {
        Q_EMIT changed();
    }
}

// Only sets the selection; the handlers then apply the preset. Picking the one already selected is
// no difference, so nothing is applied or written.
void AudioProcessorViewModel::choosePreset(ProcessorPreset preset)
{
    edit([this, preset] { m_selected = preset; });
}

void AudioProcessorViewModel::setStageEnabled(ProcessorSwitch stage, bool on)
{
    edit([this, stage, on] {
        switch (stage) {
        case ProcessorSwitch::gate:
            m_settings.gateEnabled = on;
            return;
        case ProcessorSwitch::compressor:
            m_settings.compressorEnabled = on;
            return;
        case ProcessorSwitch::limiter:
            m_settings.limiterEnabled = on;
            return;
        case ProcessorSwitch::equaliser:
            m_settings.eqEnabled = on;
            return;
        }
    });
}

void AudioProcessorViewModel::moveSlider(Slider slider, int position)
{
    // Slider values are in the panel's units, so attack and release are stored here in
    // milliseconds.
    const double value = processing_panel::sliderValue(slider, position);
    edit([this, slider, value] {
        ProcessingSettings& s = m_settings;
        switch (slider) {
        case Slider::gateThreshold:
            s.gateThreshold = value;
            return;
        case Slider::compressorThreshold:
            s.compressorThreshold = value;
            return;
        case Slider::compressorAttack:
            s.compressorAttack = value;
            return;
        case Slider::compressorRelease:
            s.compressorRelease = value;
            return;
        case Slider::limiterCeiling:
            s.limiterCeiling = value;
            return;
        case Slider::eqLowGain:
            s.eqLowGain = value;
            return;
        case Slider::eqMidGain:
            s.eqMidGain = value;
            return;
        case Slider::eqMidFreq:
            s.eqMidFreq = value;
            return;
        case Slider::eqHighGain:
            s.eqHighGain = value;
            return;
        }
    });
}

void AudioProcessorViewModel::chooseRatio(CompressorRatio ratio)
{
    edit([this, ratio] { m_settings.compressorRatio = ratio; });
}

// Takes its arguments by value because they serve as the moving baseline. Example: a threshold
// moved away from a preset sets the selection to none and writes in round one, finds only the
// cleared selection in round two, and returns in round three.
void AudioProcessorViewModel::runChangeHandlers(ProcessingSettings before,
                                                std::optional<ProcessorPreset> selectedBefore)
{
    for (int round = 0; round < kMaxHandlerRounds; ++round) {
        // Worked out before any handler runs, so it covers only changes made up to the start of
        // this round.
        const DueHandlers due = dueHandlers(before, m_settings);
        const bool presetChanged = m_selected != selectedBefore;
        if (!presetChanged && !due.recognise && !due.push) {
            return;
        }
        // The baseline must move before the handlers run. Whatever they change then shows up as a
        // difference in the next round; moved afterwards, it would swallow those changes.
        before = m_settings;
        selectedBefore = m_selected;
        // The preset picker comes first: the chosen preset in full, then everything written. A
        // selection that went to none applies nothing: the settings are already what they are.
        if (presetChanged && selectedBefore) {
            // selectedBefore was updated just above, so this is the new selection, not the
            // previous one.
            applyPreset(m_settings, *selectedBefore);
            syncToProcessor();
        }
        // When a preset was applied in this same round, the search runs on the settings that
        // preset has left.
        if (due.recognise) {
            syncPresetFromManualChange();
        }
        if (due.recognise || due.push) {
            syncToProcessor();
        }
    }
}

// Sets the selection and nothing more. If it differs from the baseline, the next round applies the
// preset found in full, its times included.
void AudioProcessorViewModel::syncPresetFromManualChange()
{
    // Settings that match no preset leave none selected: a preset kept there would describe
    // processing that does not run ("Off" with its stages on).
    m_selected = recognisePreset(m_settings);
}

// The whole read-back is one edit, so the handlers compare it with the previous copy as a single
// change, and they may write to the processor as a result.
void AudioProcessorViewModel::loadFromProcessor()
{
    edit([this] {
        ProcessingSettings& s = m_settings;
        const auto value = [this](ProcessorValue which) {
            return double(m_processor.read(which));
        };
        s.gateEnabled = m_processor.read(ProcessorSwitch::gate);
        s.gateThreshold = value(ProcessorValue::gateThreshold);
        s.compressorEnabled = m_processor.read(ProcessorSwitch::compressor);
        s.compressorThreshold = value(ProcessorValue::compressorThreshold);
        // A ratio between two choices is not kept: the next write puts the nearest choice into the
        // processor.
        s.compressorRatio = nearestRatio(value(ProcessorValue::compressorRatio));
        // The float is widened before it is scaled, so 0.01 s gives about 9.9999998 ms and not
        // exactly 10.
        s.compressorAttack = value(ProcessorValue::compressorAttack) * kMillisecondsPerSecond;
        s.compressorRelease = value(ProcessorValue::compressorRelease) * kMillisecondsPerSecond;
        s.limiterEnabled = m_processor.read(ProcessorSwitch::limiter);
        s.limiterCeiling = value(ProcessorValue::limiterCeiling);
        s.eqEnabled = m_processor.read(ProcessorSwitch::equaliser);
        s.eqLowGain = value(ProcessorValue::eqLowGain);
        s.eqMidGain = value(ProcessorValue::eqMidGain);
        s.eqMidFreq = value(ProcessorValue::eqMidFreq);
        s.eqHighGain = value(ProcessorValue::eqHighGain);
        // Called directly because the handlers search only after a change to a switch or to a
        // shown threshold, ratio or ceiling. A read-back equal to the present copy would otherwise
        // leave the selection as it was.
        syncPresetFromManualChange();
    });
}

// Writes the values of switched-off stages too, so the processor already has them when a stage is
// switched on.
void AudioProcessorViewModel::syncToProcessor()
{
    const ProcessingSettings& s = m_settings;
    ProcessorAccess& p = m_processor;
    p.write(ProcessorSwitch::gate, s.gateEnabled);
    p.write(ProcessorValue::gateThreshold, float(s.gateThreshold));
    p.write(ProcessorSwitch::compressor, s.compressorEnabled);
    p.write(ProcessorValue::compressorThreshold, float(s.compressorThreshold));
    p.write(ProcessorValue::compressorRatio, float(ratioValue(s.compressorRatio)));
    // Milliseconds to seconds in single precision, as the processor keeps them.
    p.write(ProcessorValue::compressorAttack, float(s.compressorAttack) / 1000.0F);
    // For example, 250 ms is written as 0.25.
    p.write(ProcessorValue::compressorRelease, float(s.compressorRelease) / 1000.0F);
    p.write(ProcessorSwitch::limiter, s.limiterEnabled);
    p.write(ProcessorValue::limiterCeiling, float(s.limiterCeiling));
    p.write(ProcessorSwitch::equaliser, s.eqEnabled);
    p.write(ProcessorValue::eqLowGain, float(s.eqLowGain));
    p.write(ProcessorValue::eqMidGain, float(s.eqMidGain));
    p.write(ProcessorValue::eqMidFreq, float(s.eqMidFreq));
    p.write(ProcessorValue::eqHighGain, float(s.eqHighGain));

    // While a broadcast runs its DSP engine carries the equaliser; a switched-off engine keeps
    // its last band list but leaves the audio alone.
    EqualiserEngine* engine = p.equaliserEngine();
    // Without a broadcast, the writes above are all there is to do.
    if (engine == nullptr) {
        return;
    }
    if (s.eqEnabled) {
        // The list is loaded before the switch goes on, so the engine is not enabled with an older
        // one. Equaliser changes made while it is off reach the engine here, once it is on again.
        engine->loadPEQ(equaliserBandList(s.eqLowGain, s.eqMidFreq, s.eqMidGain, s.eqHighGain));
        engine->setEnabled(true);
    } else {
        engine->setEnabled(false);
    }
}

// ---- User presets ---------------------------------------------------------------------------

void AudioProcessorViewModel::loadCustomPreset(const QUuid& id)
{
    const auto found = std::find_if(m_customPresets.cbegin(),
                                    m_customPresets.cend(),
                                    [&id](const CustomPreset& p) { return p.id == id; });
    // An unknown id leaves settings, selection and processor untouched.
    if (found == m_customPresets.cend()) {
        return;
    }
    const ProcessingSettings loaded = settingsOf(*found);
    edit([this, &loaded] {
        m_settings = loaded;
        // Both steps are called directly, since the handlers skip values of hidden controls. A
        // preset that differs only in the threshold of a switched-off gate would otherwise not
        // reach the processor.
        syncPresetFromManualChange();
        syncToProcessor();
    });
}

// Leaves the settings and the selection alone: sound made with the deleted preset stays as it is.
// The list is stored and the signal sent even if no preset had this id.
void AudioProcessorViewModel::deleteCustomPreset(const QUuid& id)
{
    m_customPresets.removeIf([&id](const CustomPreset& p) { return p.id == id; });
    saveCustomPresetsToDisk();
    Q_EMIT changed();
}

void AudioProcessorViewModel::beginSaving()
{
    setNewPresetName(QString());
}

void AudioProcessorViewModel::setNewPresetName(const QString& name)
{
    // The same name again sends no signal, so beginSaving() is silent when the name is already
    // empty.
    if (name == m_newPresetName) {
        return;
    }
    m_newPresetName = name;
    Q_EMIT newPresetNameChanged();
}

bool AudioProcessorViewModel::canSavePreset() const
{
    // The same trimming as in saveCurrentAsPreset(), so the two agree on which names count as
    // blank.
    return !trimmedPresetName(m_newPresetName).isEmpty();
}

void AudioProcessorViewModel::saveCurrentAsPreset()
{
    const QString name = trimmedPresetName(m_newPresetName);
    if (name.isEmpty()) {
        return;
    }
    // Names are not compared with those in the list: a repeated name adds a second preset, told
    // apart by its new id.
    m_customPresets.append(makeCustomPreset(QUuid::createUuid(), name, m_settings));
    saveCustomPresetsToDisk();
    setNewPresetName(QString());
    Q_EMIT changed();
}

void AudioProcessorViewModel::cancelSaving()
{
    setNewPresetName(QString());
}

void AudioProcessorViewModel::loadCustomPresetsFromDisk()
{
    const QString key = QString::fromLatin1(kCustomPresetsKey);
    const QVariant stored = m_store.value(key);
    // Nothing stored, or something other than the list's bytes: the list stays as it is.
    if (stored.typeId() != QMetaType::QByteArray) {
        return;
    }
    // Bytes that cannot be decoded give an empty list, unlike a missing value, which keeps the
    // present one.
    m_customPresets = decodeCustomPresets(stored.toByteArray()).value_or(QList<CustomPreset>());
}

void AudioProcessorViewModel::saveCustomPresetsToDisk()
{
    // If encoding fails, nothing is written: the store keeps its previous list while the one in
    // memory has the change.
    if (const auto encoded = encodeCustomPresets(m_customPresets)) {
        m_store.setValue(QString::fromLatin1(kCustomPresetsKey), *encoded);
    }
}

// ---- Activity -------------------------------------------------------------------------------

void AudioProcessorViewModel::schedulePoll()
{
    // Each timer fires once and starts its successor, 66,666,666 ns later by the integer division
    // in kPollInterval.
    m_pollTimer = m_timers.start(kPollInterval, [this] {
        // Renewed before the look, so m_pollTimer names the live timer while activityChanged() is
        // delivered. A listener that calls disappear() then stops it; in the other order, polling
        // would start again right after.
        schedulePoll();
        pollMetrics();
    });
}

void AudioProcessorViewModel::pollMetrics()
{
    const ProcessorAccess::Metrics m = m_processor.metrics();
    const ProcessingActivity next = activityFrom(m.gateIsOpen,
                                                 m.compressorGainReduction,
                                                 m.limiterGainReduction,
                                                 m.truePeakLeft,
                                                 m.truePeakRight);
    // Compares the derived activity, not the raw figures, so a change in those that leaves the
    // activity equal sends no signal.
    if (next == m_activity) {
        return;
    }
    m_activity = next;
    Q_EMIT activityChanged();
}

} // namespace zelvor::ui
