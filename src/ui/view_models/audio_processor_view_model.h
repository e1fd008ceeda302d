#pragma once

#include "common/timer_queue.h"
#include "ui/view_models/processing_panel_presentation.h"
#include "ui/view_models/processing_presets.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace zelvor::audio {
class DspEngine;
} // namespace zelvor::audio

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::common {
class Clock;
class SettingsStore;
} // namespace zelvor::common

namespace zelvor::ui {

/// The four stage switches of the processor.
enum class ProcessorSwitch
{
    gate,
    compressor,
    limiter,
    equaliser,
};

/// The processor's values the panel edits, in the processor's units (times in seconds).
enum class ProcessorValue
{
    gateThreshold,
    compressorThreshold,
    compressorRatio,
    compressorAttack,
    compressorRelease,
    limiterCeiling,
    eqLowGain,
    eqMidGain,
    eqMidFreq,
    eqHighGain,
};

/// The running broadcast's DSP engine as the panel drives it: the equaliser's band list and the
/// engine's switch.
class EqualiserEngine
{
public:
    virtual ~EqualiserEngine() = default;
    virtual void loadPEQ(const QString& bandsJSON) = 0;
    virtual void setEnabled(bool enabled) = 0;

protected:
    EqualiserEngine() = default;
    EqualiserEngine(const EqualiserEngine&) = default;
    EqualiserEngine& operator=(const EqualiserEngine&) = default;
};

/// What the panel reads and writes of the shared audio processor, one value at a time, and the
/// DSP engine of the running broadcast.
class ProcessorAccess
{
public:
    struct Metrics
    {
        bool gateIsOpen = false;
        float compressorGainReduction = 0.0F;
        float limiterGainReduction = 0.0F;
        float truePeakLeft = 0.0F;
        float truePeakRight = 0.0F;
    };

    virtual ~ProcessorAccess() = default;
    virtual bool read(ProcessorSwitch which) const = 0;
    virtual float read(ProcessorValue which) const = 0;
    virtual void write(ProcessorSwitch which, bool on) = 0;
    virtual void write(ProcessorValue which, float value) = 0;
    /// The processor's activity figures, read without waiting for the processing.
    virtual Metrics metrics() const = 0;
    /// The running broadcast's engine; none between broadcasts.
    virtual EqualiserEngine* equaliserEngine() = 0;

protected:
    ProcessorAccess() = default;
    ProcessorAccess(const ProcessorAccess&) = default;
    ProcessorAccess& operator=(const ProcessorAccess&) = default;
};

/// The controller's processor and DSP engine.
///
/// Thread: main. The controller outlives it.
class BroadcasterProcessorAccess final : public ProcessorAccess
{
public:
    explicit BroadcasterProcessorAccess(broadcast::BroadcasterState& state);

    bool read(ProcessorSwitch which) const override;
    float read(ProcessorValue which) const override;
    void write(ProcessorSwitch which, bool on) override;
    void write(ProcessorValue which, float value) override;
    Metrics metrics() const override;
    EqualiserEngine* equaliserEngine() override;

private:
    class Engine final : public EqualiserEngine
    {
    public:
        void loadPEQ(const QString& bandsJSON) override;
        void setEnabled(bool enabled) override;
        audio::DspEngine* engine = nullptr;
    };

    broadcast::BroadcasterState& m_state;
    Engine m_engine;
};

/// The "Audio Processing" tab without its widgets. It keeps its own copy of the processor's
/// settings in the panel's units, reads the processor each time the tab appears, and from then
/// on writes every change straight through to the processor (and, while a broadcast runs, the
/// equaliser to the broadcast's DSP engine). Changes others make to the processor meanwhile are
/// not seen until the tab appears again, and the next change here writes over them.
///
/// A change of a setting runs what its control does on a change, whoever made it (the user, a
/// preset, the read-back), as long as the control was shown before and after the change: the
/// stage switches, thresholds, ratio and ceiling look for the built-in preset the settings now
/// match and then write everything to the processor; attack, release and the equaliser only
/// write. A change of the selected preset applies that preset in full and writes. So opening
/// the tab on settings that match a preset in all but their times selects it and gives it its
/// own times.
///
/// A preset is selected when the user picks it or the settings come to match it; settings that
/// match no preset (a new panel at the processor's start-up values, or a stage switched on under
/// "Off") leave none selected, since a preset shown there would describe processing that does not
/// run.
///
/// While shown it looks at the processor's activity 15 times a second.
///
/// Thread: main. The processor access and the settings outlive it.
class AudioProcessorViewModel final : public QObject
{
    Q_OBJECT
public:
    /// The activity look's interval: 1/15 s.
    static constexpr std::chrono::nanoseconds kPollInterval{1'000'000'000 / 15};

    /// `clock` drives the activity look (the system's when none is given; outlives the model).
    AudioProcessorViewModel(ProcessorAccess& processor,
                            common::SettingsStore& settings,
                            common::Clock* clock = nullptr,
                            QObject* parent = nullptr);
    ~AudioProcessorViewModel() override;

    AudioProcessorViewModel(const AudioProcessorViewModel&) = delete;
    AudioProcessorViewModel& operator=(const AudioProcessorViewModel&) = delete;

    const ProcessingSettings& settings() const { return m_settings; }
    /// None while the settings match no preset.
    std::optional<ProcessorPreset> selectedPreset() const { return m_selected; }
    const QList<CustomPreset>& customPresets() const { return m_customPresets; }
    const ProcessingActivity& activity() const { return m_activity; }

    ProcessingPanelPresentation presentation() const;
    ActivityPresentation activityPresentation() const { return presentActivity(m_activity); }

    // ---- Appearing and disappearing ----------------------------------------------------------

    /// The tab has appeared: reads the processor, then the stored user presets, then starts
    /// looking at the activity (the first look one interval later).
    void appear();
    /// The tab has gone: stops looking at the activity.
    void disappear();
    bool isPolling() const { return m_pollTimer != common::TimerQueue::TimerId::none; }

    // ---- The user's changes ------------------------------------------------------------------

    void choosePreset(ProcessorPreset preset);
    void setStageEnabled(ProcessorSwitch stage, bool on);
    void moveSlider(processing_panel::Slider slider, int position);
    void chooseRatio(CompressorRatio ratio);

    // ---- User presets ------------------------------------------------------------------------

    /// Loads the user preset with this id, if there is one.
    void loadCustomPreset(const QUuid& id);
    /// Removes every user preset with this id and stores the list.
    void deleteCustomPreset(const QUuid& id);

    /// The save dialog opens with an empty name.
    void beginSaving();
    const QString& newPresetName() const { return m_newPresetName; }
    void setNewPresetName(const QString& name);
    /// Whether the name has more than spaces and tabs.
    bool canSavePreset() const;
    /// Appends the current settings under the trimmed name as a new preset, stores the list and
    /// empties the name. Nothing for a blank name.
    void saveCurrentAsPreset();
    /// The dialog was cancelled: the name is emptied.
    void cancelSaving();

    // ---- The panel's own steps, also for tests -------------------------------------------------

    /// Reads the processor into the settings (the ratio snapped to the nearest choice, seconds as
    /// milliseconds) and looks for the preset they match. Writes nothing itself.
    void loadFromProcessor();
    /// Writes every setting to the processor: gate, compressor, limiter, equaliser, then, while
    /// a broadcast runs, the equaliser's band list and switch to its DSP engine.
    void syncToProcessor();
    /// One look at the processor's activity.
    void pollMetrics();

Q_SIGNALS:
    /// The settings, the selected preset or the user presets changed.
    void changed();
    /// The activity changed.
    void activityChanged();
    /// The name in the save dialog changed (and with it whether it can be saved).
    void newPresetNameChanged();

private:
    /// Runs what the controls do on the changes made since `before`, and on the changes those
    /// make, until nothing changes any more.
    void runChangeHandlers(ProcessingSettings before,
                           std::optional<ProcessorPreset> selectedBefore);
    /// Selects the built-in preset the settings match, or none.
    void syncPresetFromManualChange();
    template <typename Edit>
    void edit(Edit&& change);
    void loadCustomPresetsFromDisk();
    void saveCustomPresetsToDisk();
    void schedulePoll();

    ProcessorAccess& m_processor;
    common::SettingsStore& m_store;
    std::unique_ptr<common::Clock> m_ownClock;
    common::TimerQueue m_timers;
    common::TimerQueue::TimerId m_pollTimer = common::TimerQueue::TimerId::none;

    ProcessingSettings m_settings;
    std::optional<ProcessorPreset> m_selected;
    QList<CustomPreset> m_customPresets;
    QString m_newPresetName;
    ProcessingActivity m_activity;
};

} // namespace zelvor::ui
