/*
 * Creates the views of the main window's sections, hands them to the window and connects the
 * signals that lead from one view to another object. Most views get the broadcaster state and
 * nothing else. The summary sheet's content is not made here but by a factory the window keeps, so
 * the state and the desktop services must stay alive for as long as that factory can be called.
 */
#include "ui/main_window/section_views.h"

#include "broadcast/broadcaster_state.h"
#include "ui/main_window/gain_panel_view.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/metadata_view.h"
#include "ui/main_window/now_playing_view.h"
#include "ui/main_window/recording_strip_view.h"
#include "ui/main_window/source_selector_view.h"
#include "ui/main_window/status_bar_view.h"
#include "ui/main_window/stream_control_view.h"
#include "ui/main_window/stream_health_view.h"
#include "ui/main_window/stream_summary_view.h"
#include "ui/meters/level_meter_view.h"
#include "ui/meters/loudness_meter_view.h"
#include "ui/meters/spectrum_view.h"
#include "ui/view_models/main_window_view_model.h"

namespace zelvor::ui {

void installSectionViews(MainWindow& window,
                         MainWindowViewModel& model,
                         broadcast::BroadcasterState& state,
                         SpectrumSwitch& spectrum,
                         desktop::DesktopServices& desktop)
{
    window.setSectionView(MainSection::sourceSelector, new SourceSelectorView(state));
    window.setSectionView(MainSection::levelMeter, new LevelMeterView(state));
    window.setSectionView(MainSection::loudnessMeter, new LoudnessMeterView(state));
    window.setSectionView(MainSection::spectrum, new SpectrumView(state));
    window.setSectionView(MainSection::gainPanel, new GainPanelView(state, spectrum));
    window.setSectionView(MainSection::metadata, new MetadataView(state));
    window.setSectionView(MainSection::streamControl, new StreamControlView(state));
    window.setStatusBarView(new StatusBarView(state));
    window.setSectionView(MainSection::streamHealth,
                          new StreamHealthView(state.streamHealthModel(), state.networkMonitor()));
    auto* strip = new RecordingStripView(state, desktop);
    // Signal to signal: a request from the strip is emitted again by the view model, with the
    // window identifier unchanged.
    QObject::connect(
        strip, &RecordingStripView::windowRequested, &model, &MainWindowViewModel::windowRequested);
    window.setSectionView(MainSection::recordingStrip, strip);
    window.setSectionView(MainSection::nowPlaying, new NowPlayingView(state));
    // The captures refer to the caller's objects, not to this function's parameters, so they stay
    // valid after it returns.
    window.setSummarySheetFactory([&state, &desktop](QWidget* sheet) -> QWidget* {
        // The sheet opens only while the controller holds a summary.
        auto* summary = new StreamSummaryView(*state.lastStreamSummary(), desktop, sheet);
        // The content cannot close the window around it, so its request is passed to the sheet.
        QObject::connect(summary, &StreamSummaryView::closeRequested, sheet, &QWidget::close);
        // Audio a connection loses as it closes after the stop is counted into the summary later:
        // the content follows its own broadcast's summary, and only that one (the window makes
        // the content anew for another broadcast's).
        QObject::connect(&state,
                         &broadcast::BroadcasterState::lastStreamSummaryChanged,
                         summary,
                         [&state, summary, broadcast = state.lastStreamSummaryGeneration()] {
                             // The generation was copied when the content was made. If that was 3,
                             // a change still at 3 is presented, while one at 4 belongs to another
                             // broadcast and is ignored. The first test covers a summary that has
                             // been cleared. With the content as the context object, the
                             // connection ends when the content is destroyed.
                             if (state.lastStreamSummary() &&
                                 state.lastStreamSummaryGeneration() == broadcast) {
                                 summary->present(*state.lastStreamSummary());
                             }
                         });
        return summary;
    });
}

} // namespace zelvor::ui
