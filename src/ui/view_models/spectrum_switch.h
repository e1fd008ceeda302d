#pragma once

#include <QObject>

namespace zelvor::audio {
class SpectrumAnalyzer;
} // namespace zelvor::audio

namespace zelvor::ui {

/// The spectrum analyser's on/off switch as the windows share it: the toolbar, the menu and the
/// gain panel all turn the analyser on and off through it, so the spectrum section and every title
/// that names the state follow at once. The flag itself stays the analyser's, which the encode
/// worker reads: each read and each write is one access of the analyser's own flag, and a toggle
/// reads, then writes the opposite, as two separate steps.
///
/// Thread: main.
class SpectrumSwitch final : public QObject
{
    Q_OBJECT
public:
    /// `analyzer` outlives the switch.
    explicit SpectrumSwitch(audio::SpectrumAnalyzer& analyzer, QObject* parent = nullptr);

    bool isEnabled() const;
    void toggle();

Q_SIGNALS:
    void enabledChanged(bool enabled);

private:
    audio::SpectrumAnalyzer& m_analyzer;
};

} // namespace zelvor::ui
