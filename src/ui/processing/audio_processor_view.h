#pragma once

#include "ui/view_models/audio_processor_view_model.h"

#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QLabel;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::common {
class Clock;
class SettingsStore;
} // namespace zelvor::common

namespace zelvor::ui {

class GainReductionBar;
class SegmentedPicker;
class StatusLight;
class Switch;

/// The settings' "Audio Processing" tab: the built-in presets, the user's presets, and the noise
/// gate, compressor, limiter and equaliser, each with its switch and, while on, its sliders and
/// what the stage is doing right now. Every change goes straight to the shared processor (and,
/// while a broadcast runs, the equaliser to its DSP engine).
///
/// Each time the page is shown it reads the processor and the stored user presets anew and
/// starts looking at the processor's activity 15 times a second; hiding it stops the look. It is
/// a page for a scroll area: at least 420 × 600, ideally 450 wide.
///
/// Thread: main. The controller (or the processor access) and the settings outlive the view.
class AudioProcessorView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 420;
    static constexpr int kIdealWidth = 450;
    static constexpr int kMinimumHeight = 600;

    /// The panel over the controller's processor and the running broadcast's DSP engine.
    AudioProcessorView(broadcast::BroadcasterState& state,
                       common::SettingsStore& settings,
                       QWidget* parent = nullptr);
    /// The panel over any processor; `clock` drives the activity look (the system's when none).
    AudioProcessorView(ProcessorAccess& processor,
                       common::SettingsStore& settings,
                       common::Clock* clock,
                       QWidget* parent = nullptr);
    ~AudioProcessorView() override;

    AudioProcessorView(const AudioProcessorView&) = delete;
    AudioProcessorView& operator=(const AudioProcessorView&) = delete;

    AudioProcessorViewModel& model() { return *m_model; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// One slider with its value row.
    struct SliderRow
    {
        processing_panel::Slider slider = processing_panel::Slider::gateThreshold;
        QLabel* label = nullptr;
        QLabel* value = nullptr;
        QSlider* control = nullptr;
    };
    /// A gain-reduction meter: its value row and bar.
    struct MeterRow
    {
        QLabel* label = nullptr;
        QLabel* value = nullptr;
        GainReductionBar* bar = nullptr;
    };

    void build();
    QWidget* makeSection(const char16_t* title, QVBoxLayout*& content);
    /// A stage's switch, and below it the column of its settings (which the switch shows and
    /// hides); returns that column.
    QVBoxLayout* addStage(QVBoxLayout* section,
                          const char16_t* text,
                          const char16_t* help,
                          ProcessorSwitch stage);
    void addSlider(QVBoxLayout* column, processing_panel::Slider slider);
    QWidget* makeValueRow(QWidget* parent, QLabel*& label, QLabel*& value);
    void addMeter(QVBoxLayout* column, MeterRow& meter);
    void buildPresetSection(QVBoxLayout* content);
    void buildUserPresetSection(QVBoxLayout* content);
    void buildGateSection(QVBoxLayout* content);
    void buildCompressorSection(QVBoxLayout* content);
    void buildLimiterSection(QVBoxLayout* content);
    void buildEqualiserSection(QVBoxLayout* content);

    void refresh();
    void refreshUserPresets(const ProcessingPanelPresentation& shown);
    void refreshActivity();
    void showSlider(const ProcessingSliderRow& shown);
    void applyColours();
    void openSaveDialog();

    std::unique_ptr<ProcessorAccess> m_ownAccess;
    std::unique_ptr<AudioProcessorViewModel> m_model;
    ProcessingPanelPresentation m_shown;
    ActivityPresentation m_activityShown;

    QVBoxLayout* m_column = nullptr;
    std::vector<QLabel*> m_sectionTitles;
    std::vector<QLabel*> m_secondaryTexts;

    SegmentedPicker* m_presets = nullptr;
    QLabel* m_presetDescription = nullptr;

    QToolButton* m_loadMenuButton = nullptr;
    QToolButton* m_saveButton = nullptr;
    QWidget* m_userPresetRows = nullptr;
    QVBoxLayout* m_userPresetLayout = nullptr;

    std::array<Switch*, 4> m_stageSwitches{};
    std::array<QWidget*, 4> m_stageDetails{};
    std::array<SliderRow, 9> m_sliders{};

    SegmentedPicker* m_ratio = nullptr;

    StatusLight* m_gateLight = nullptr;
    QLabel* m_gateText = nullptr;
    MeterRow m_compressorMeter;
    MeterRow m_limiterMeter;
    StatusLight* m_peakLight = nullptr;
    QLabel* m_peakText = nullptr;
    QLabel* m_peakLevel = nullptr;
};

} // namespace zelvor::ui
