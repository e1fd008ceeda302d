#pragma once

#include "ui/kit/card.h"
#include "ui/view_models/gain_panel_presentation.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class SpectrumSwitch;
class Switch;

/// The gain and microphone panel of the main window: the system and microphone gain sliders
/// with their percentages, the mute button, the microphone switch and, while the microphone is
/// on, its input device and automatic ducking; last the spectrum analyser's button. Every
/// control writes the controller at once (the spectrum button goes through the shared switch),
/// and every change of the controller shows here without being written back.
///
/// The device list is read anew each time the input device picker appears.
///
/// Thread: main. The controller and the switch outlive the view.
class GainPanelView final : public Card
{
    Q_OBJECT
public:
    GainPanelView(broadcast::BroadcasterState& state,
                  SpectrumSwitch& spectrum,
                  QWidget* parent = nullptr);

    /// What the panel shows now.
    const GainPanelPresentation& presentation() const { return m_shown; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// The widgets of one slider row.
    struct SliderRow
    {
        QLabel* label = nullptr;
        QSlider* slider = nullptr;
        QLabel* percent = nullptr;
    };

    QWidget* makeSliderRow(QWidget* lead,
                           const char16_t* label,
                           const char16_t* help,
                           int maximum,
                           SliderRow& row,
                           QWidget* parent);
    QWidget*
    makeSwitchRow(Switch* control, const char16_t* text, const char16_t* help, QWidget* parent);
    QWidget* makePickerRow(QWidget* parent);
    QWidget* makeSpectrumRow(QWidget* parent);

    void refresh();
    static void showSlider(const SliderRow& row, const GainSliderRow& shown);
    void showDevices(const GainPanelPresentation& shown);
    void applyColours();

    GainPanelViewModel m_model;
    GainPanelPresentation m_shown;
    bool m_refreshing = false;
    bool m_pickerAppeared = false;

    QLabel* m_systemIcon = nullptr;
    SliderRow m_system;
    QToolButton* m_mute = nullptr;
    SliderRow m_mic;
    Switch* m_micSwitch = nullptr;
    QWidget* m_micOptions = nullptr;
    QComboBox* m_devices = nullptr;
    Switch* m_duckSwitch = nullptr;
    QWidget* m_duckRow = nullptr;
    QLabel* m_duckIcon = nullptr;
    SliderRow m_duck;
    QPushButton* m_spectrum = nullptr;
    QLabel* m_spectrumHint = nullptr;
};

} // namespace zelvor::ui
