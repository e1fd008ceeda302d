/*
 * Decides from a handful of flags which sections stand in the window's column, which toolbar
 * buttons can be used and whether the summary sheet is open. The result depends on the flags alone
 * and nothing is kept between calls. Sections are appended in display order, so moving a block of
 * code moves it on screen.
 */
#include "ui/view_models/main_window_presentation.h"

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

// With no flag set the column has 8 sections; streaming alone adds three more, making 11. An
// optional block brings its own leading divider, so no divider is left without the section it
// introduces.
std::vector<MainSection> presentSections(const MainWindowInputs& in)
{
    std::vector<MainSection> sections;
    // Unlike the two banners below, an error shows whether on air or not.
    if (in.hasError) {
        sections.push_back(MainSection::errorBanner);
    }
    // Silence and health messages matter only on air.
    if (in.isSilenceDetected && in.isStreaming) {
        sections.push_back(MainSection::deadAirBanner);
    }
    if (in.hasHealthWarning && in.isStreaming) {
        sections.push_back(MainSection::healthBanner);
    }
    sections.insert(
        sections.end(),
        {MainSection::sourceSelector, MainSection::levelMeter, MainSection::loudnessMeter});
    if (in.spectrumEnabled) {
        sections.push_back(MainSection::spectrum);
    }
    sections.insert(sections.end(),
                    {MainSection::gainPanel,
                     MainSection::dividerAfterGain,
                     MainSection::metadata,
                     MainSection::dividerAfterMetadata,
                     MainSection::streamControl});
    if (in.isStreaming) {
        sections.insert(sections.end(),
                        {MainSection::dividerBeforeHealth,
                         MainSection::streamHealth,
                         MainSection::recordingStrip});
    }
    if (in.hasNowPlayingTitle) {
        sections.insert(sections.end(),
                        {MainSection::dividerBeforeNowPlaying, MainSection::nowPlaying});
    }
    return sections;
}

} // namespace

MainWindowPresentation presentMainWindow(const MainWindowInputs& in)
{
    MainWindowPresentation out;
    out.sections = presentSections(in);
    // The entries have to stay in the order of ToolbarAction, because MainWindowViewModel::trigger
    // uses the action's value as the index. The last value of each entry says whether it is
    // enabled: refreshing needs the broadcast to be off, recording needs it on, and a preview
    // needs a selected source and no broadcast.
    out.toolbar = {{
        {ToolbarAction::toggleBroadcasting,
         u"Toggle Broadcasting"_s,
         u"antenna.radiowaves.left.and.right"_s,
         u"Start or stop broadcasting (Ctrl+B)"_s,
         {},
         true},
        {ToolbarAction::toggleMicrophone,
         u"Toggle Microphone"_s,
         u"mic"_s,
         u"Toggle microphone (Ctrl+M)"_s,
         {},
         true},
        {ToolbarAction::muteMicrophone,
         u"Mute Microphone"_s,
         u"mic.slash"_s,
         u"Mute/unmute microphone (Ctrl+Shift+M)"_s,
         u"Ctrl+Shift+M"_s,
         true},
        {ToolbarAction::refreshSources,
         u"Refresh Sources"_s,
         u"arrow.clockwise"_s,
         u"Refresh audio sources (Ctrl+R)"_s,
         {},
         !in.isStreaming},
        {ToolbarAction::toggleRecording,
         u"Toggle Recording"_s,
         u"record.circle"_s,
         u"Toggle local recording (Ctrl+Shift+R)"_s,
         {},
         in.isStreaming},
        {ToolbarAction::toggleLoudnessNormalization,
         u"Toggle Loudness Normalization"_s,
         u"waveform.path"_s,
         u"Toggle loudness normalization (Ctrl+L)"_s,
         {},
         true},
        {ToolbarAction::previewAudio,
         u"Preview Audio"_s,
         u"play"_s,
         u"Preview audio source (Ctrl+P)"_s,
         {},
         in.hasSelectedSource && !in.isStreaming},
        {ToolbarAction::toggleSpectrumAnalyzer,
         u"Toggle Spectrum Analyzer"_s,
         u"waveform.badge.magnifyingglass"_s,
         u"Toggle spectrum analyzer (Ctrl+Shift+S)"_s,
         {},
         true},
    }};
    // A sheet without a summary would be empty: it opens only with one.
    out.summarySheetOpen = in.showStreamSummary && in.hasStreamSummary;
    // Passed on even while the sheet is closed, so it does not by itself mean that a summary is
    // showing.
    out.summarySheetBroadcast = in.streamSummaryBroadcast;
    return out;
}

} // namespace zelvor::ui
