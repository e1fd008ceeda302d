/*
 * Turns the analyser on or off for its users without keeping a copy of the flag.
 */
#include "ui/view_models/spectrum_switch.h"

#include "audio/spectrum_analyzer.h"

namespace zelvor::ui {

SpectrumSwitch::SpectrumSwitch(audio::SpectrumAnalyzer& analyzer, QObject* parent)
    : QObject(parent), m_analyzer(analyzer)
{}

bool SpectrumSwitch::isEnabled() const
{
    return m_analyzer.isEnabled();
}

void SpectrumSwitch::toggle()
{
    const bool enabled = !m_analyzer.isEnabled();
    m_analyzer.setEnabled(enabled);
    // Emitted after the write, so a directly connected slot runs once setEnabled() has returned.
    Q_EMIT enabledChanged(enabled);
}

} // namespace zelvor::ui
