/*
 * Stands between the controller and the main window: it reads the state into plain inputs, merges
 * many change signals into one, and turns user actions into controller calls. No copy of the state
 * is kept, so each query reads the current values. Toolbar actions go through trigger and menu
 * commands through run, and each has its own checks before acting. Opening windows, the About box
 * and quitting are only asked for by signal; a listener has to do them.
 */
#include "ui/view_models/main_window_view_model.h"

#include "broadcast/broadcaster_state.h"
#include "desktop/update_checker.h"
#include "ui/view_models/recording_strip_presentation.h"
#include "ui/view_models/spectrum_switch.h"

#include <QCoreApplication>

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterState;

MainWindowViewModel::MainWindowViewModel(BroadcasterState& state,
                                         SpectrumSwitch& spectrum,
                                         desktop::UpdateChecker& updateChecker,
                                         QObject* parent)
    : QObject(parent), m_state(state), m_spectrum(spectrum), m_updateChecker(updateChecker)
{
    // The braced list works because these signals share one member pointer type. When a query
    // starts to read another value, its signal belongs here, or the window will not hear of the
    // change. Each signal is forwarded on its own, so one action may raise several changed
    // signals.
    for (auto signal : {&BroadcasterState::isStreamingChanged,
                        &BroadcasterState::lastErrorChanged,
                        &BroadcasterState::lastErrorSeverityChanged,
                        &BroadcasterState::isSilenceDetectedChanged,
                        &BroadcasterState::silenceDurationSecondsChanged,
                        &BroadcasterState::healthWarningMessageChanged,
                        &BroadcasterState::nowPlayingInfoChanged,
                        &BroadcasterState::selectedSourceChanged,
                        &BroadcasterState::showStreamSummaryChanged,
                        &BroadcasterState::lastStreamSummaryChanged,
                        &BroadcasterState::micEnabledChanged,
                        &BroadcasterState::isRecordingChanged,
                        &BroadcasterState::normalizeLoudnessChanged,
                        &BroadcasterState::isPreviewingChanged}) {
        connect(&m_state, signal, this, &MainWindowViewModel::changed);
    }
    // The spectrum setting lives outside the controller and therefore needs its own connection.
    connect(&m_spectrum, &SpectrumSwitch::enabledChanged, this, &MainWindowViewModel::changed);
}

// Optional values are reduced to flags here, which keeps the controller's types out of the
// presentation code.
MainWindowInputs MainWindowViewModel::inputs() const
{
    MainWindowInputs in;
    in.hasError = m_state.lastError().has_value();
    in.isSilenceDetected = m_state.isSilenceDetected();
    in.isStreaming = m_state.isStreaming();
    in.hasHealthWarning = m_state.healthWarningMessage().has_value();
    in.spectrumEnabled = m_spectrum.isEnabled();
    in.hasNowPlayingTitle = !m_state.nowPlayingInfo().title.isEmpty();
    in.hasSelectedSource = m_state.selectedSource().has_value();
    in.showStreamSummary = m_state.showStreamSummary();
    in.hasStreamSummary = m_state.lastStreamSummary().has_value();
    in.streamSummaryBroadcast = m_state.lastStreamSummaryGeneration();
    return in;
}

BannerPresentation MainWindowViewModel::errorBanner() const
{
    return presentErrorBanner(m_state.lastError(), m_state.lastErrorSeverity());
}

BannerPresentation MainWindowViewModel::deadAirBanner() const
{
    return presentDeadAirBanner(m_state.silenceDurationSeconds());
}

BannerPresentation MainWindowViewModel::healthBanner() const
{
    // An absent message becomes empty text. The health section is listed only while there is a
    // message, so that text is not meant to be seen.
    return presentHealthBanner(m_state.healthWarningMessage().value_or(QString()));
}

// The microphone, recording, normalisation and preview states are read here and not in inputs();
// the constructor listens to their signals for the sake of the menus.
MenuInputs MainWindowViewModel::menuInputs() const
{
    MenuInputs in;
    in.isStreaming = m_state.isStreaming();
    in.micEnabled = m_state.micEnabled();
    in.isRecording = m_state.isRecording();
    in.normalizeLoudness = m_state.normalizeLoudness();
    in.isPreviewing = m_state.isPreviewing();
    in.hasSelectedSource = m_state.selectedSource().has_value();
    in.spectrumEnabled = m_spectrum.isEnabled();
    return in;
}

AboutPresentation MainWindowViewModel::about() const
{
    // Builds carry no separate build number here: the About box says "1" for it.
    return presentAbout(QCoreApplication::applicationVersion(), {});
}

void MainWindowViewModel::trigger(ToolbarAction action)
{
    // A button disabled in this state does nothing, however it was reached.
    const MainWindowPresentation now = presentation();
    // The state is read anew, since it may have changed after the button was drawn. The action's
    // value serves as the index, which relies on the toolbar being in enum order; at() throws if
    // the value lies beyond the eight entries.
    if (!now.toolbar.at(std::size_t(action)).enabled) {
        return;
    }
    switch (action) {
    case ToolbarAction::toggleBroadcasting:
        // This button is enabled in every state, so the check whether a broadcast can start is
        // made here; if it cannot, the press is ignored.
        if (m_state.isStreaming()) {
            m_state.stopBroadcasting();
        } else if (m_state.canStartStreaming()) {
            m_state.startBroadcasting();
        }
        break;
    case ToolbarAction::toggleMicrophone:
        m_state.setMicEnabled(!m_state.micEnabled());
        break;
    case ToolbarAction::muteMicrophone:
        // Flips the mute setting, which the controller exposes apart from the enabled setting used
        // above.
        m_state.setMicMuted(!m_state.micMuted());
        break;
    case ToolbarAction::refreshSources:
        m_state.refreshAudioSources();
        break;
    case ToolbarAction::toggleRecording:
        // Only reached on air: the button is disabled otherwise and the check at the top has
        // returned.
        toggleRecording(m_state);
        break;
    case ToolbarAction::toggleLoudnessNormalization:
        m_state.setNormalizeLoudness(!m_state.normalizeLoudness());
        break;
    case ToolbarAction::previewAudio:
        togglePreview();
        break;
    case ToolbarAction::toggleSpectrumAnalyzer:
        m_spectrum.toggle();
        break;
    }
}

// Menu commands do not pass the toolbar's enabled check. Refreshing, recording and preview
// therefore repeat the matching conditions here, and a change to one of those rules has to be made
// in presentMainWindow as well.
void MainWindowViewModel::run(MenuCommand command)
{
    switch (command) {
    case MenuCommand::broadcast:
        // The outcome depends on the destinations and the source as well as on being on air, so
        // the command may come to nothing.
        switch (decideBroadcastCommand(m_state.isStreaming(),
                                       m_state.activeDestinations(),
                                       m_state.selectedSource().has_value())) {
        case BroadcastCommandOutcome::stop:
            m_state.stopBroadcasting();
            break;
        case BroadcastCommandOutcome::start:
            m_state.startBroadcasting();
            break;
        case BroadcastCommandOutcome::nothing:
            break;
        }
        break;
    case MenuCommand::microphone:
        m_state.setMicEnabled(!m_state.micEnabled());
        break;
    case MenuCommand::refreshSources:
        if (!m_state.isStreaming()) {
            m_state.refreshAudioSources();
        }
        break;
    case MenuCommand::showRecordings:
        // The identifier is the whole request; a listener has to recognise this exact text.
        Q_EMIT windowRequested(u"recordings"_s);
        break;
    case MenuCommand::recording:
        if (m_state.isStreaming()) {
            toggleRecording(m_state);
        }
        break;
    case MenuCommand::loudness:
        m_state.setNormalizeLoudness(!m_state.normalizeLoudness());
        break;
    case MenuCommand::preview:
        if (m_state.selectedSource() && !m_state.isStreaming()) {
            togglePreview();
        }
        break;
    case MenuCommand::spectrum:
        m_spectrum.toggle();
        break;
    case MenuCommand::settings:
        Q_EMIT windowRequested(u"settings"_s);
        break;
    case MenuCommand::quit:
        Q_EMIT quitRequested();
        break;
    case MenuCommand::help:
        Q_EMIT windowRequested(u"help"_s);
        break;
    case MenuCommand::checkForUpdates:
        // Not silent: a version the user skipped is offered again.
        m_updateChecker.checkForUpdates(desktop::UpdateChecker::CheckMode::userInitiated);
        break;
    case MenuCommand::about:
        Q_EMIT aboutRequested();
        break;
    }
}

void MainWindowViewModel::dismissError()
{
    m_state.dismissError();
}

void MainWindowViewModel::dismissHealthWarning()
{
    // With no message stored, the health section drops out at the next read and stays out until a
    // new message is set.
    m_state.setHealthWarningMessage(std::nullopt);
}

void MainWindowViewModel::summarySheetClosed()
{
    // Writes the closing back to the controller. Without it the flag would stay set and the next
    // presentation would call for the sheet again.
    m_state.setShowStreamSummary(false);
}

// Checks neither the source nor the on-air state: both callers have done so before they get here.
void MainWindowViewModel::togglePreview()
{
    if (m_state.isPreviewing()) {
        m_state.stopPreview();
    } else {
        m_state.startPreview();
    }
}

} // namespace zelvor::ui
