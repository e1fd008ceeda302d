/*
 * Checks the step from a plain MainWindowInputs to what the main window shows: the ordered list of
 * sections, the toolbar items and whether the summary sheet is open. The tests set flags on
 * default inputs, call presentMainWindow and compare one part of the result, so no controller or
 * widget is needed. Section lists are compared whole and toolbar items by index, which makes order
 * part of what is tested.
 */
#include "ui/view_models/main_window_presentation.h"

#include <gtest/gtest.h>

#include <set>

namespace zelvor::ui {
namespace {

using S = MainSection;

// These sections are expected in each case of the section test. Their order counts, and the
// spectrum case cannot reuse this list because its extra section falls in the middle.
const std::vector<S> kAlways = {S::sourceSelector,
                                S::levelMeter,
                                S::loudnessMeter,
                                S::gainPanel,
                                S::dividerAfterGain,
                                S::metadata,
                                S::dividerAfterMetadata,
                                S::streamControl};

/// The sections that are always there, after `first`.
std::vector<S> afterBanners(std::initializer_list<S> first)
{
    std::vector<S> sections(first);
    sections.insert(sections.end(), kAlways.begin(), kAlways.end());
    return sections;
}

TEST(MainWindowPresentationTest, SectionsFollowTheControllerInTheirFixedOrder)
{
    MainWindowInputs idle;
    MainWindowInputs silentIdle;
    silentIdle.isSilenceDetected = true;
    silentIdle.hasHealthWarning = true;
    MainWindowInputs error;
    error.hasError = true;
    MainWindowInputs spectrum;
    spectrum.spectrumEnabled = true;
    // Sets all the flags used by the section test at once, so the result shows how the optional
    // sections are ordered among themselves. The recording strip is expected although no flag says
    // that a recording is running.
    MainWindowInputs everything;
    everything.hasError = true;
    everything.isSilenceDetected = true;
    everything.isStreaming = true;
    everything.hasHealthWarning = true;
    everything.spectrumEnabled = true;
    everything.hasNowPlayingTitle = true;

    const struct
    {
        const char* name;
        MainWindowInputs in;
        std::vector<S> sections;
    } cases[] = {
        {"idle", idle, kAlways},
        {"silence and a health message count only on air", silentIdle, kAlways},
        {"an error shows on air or not", error, afterBanners({S::errorBanner})},
        {"the spectrum sits between the loudness meter and the gain panel",
         spectrum,
         {S::sourceSelector,
          S::levelMeter,
          S::loudnessMeter,
          S::spectrum,
          S::gainPanel,
          S::dividerAfterGain,
          S::metadata,
          S::dividerAfterMetadata,
          S::streamControl}},
        {"everything",
         everything,
         {S::errorBanner,
          S::deadAirBanner,
          S::healthBanner,
          S::sourceSelector,
          S::levelMeter,
          S::loudnessMeter,
          S::spectrum,
          S::gainPanel,
          S::dividerAfterGain,
          S::metadata,
          S::dividerAfterMetadata,
          S::streamControl,
          S::dividerBeforeHealth,
          S::streamHealth,
          S::recordingStrip,
          S::dividerBeforeNowPlaying,
          S::nowPlaying}},
    };
    for (const auto& c : cases) {
        // Comparing the full vector catches a missing, surplus or misplaced section, dividers
        // included.
        EXPECT_EQ(presentMainWindow(c.in).sections, c.sections) << c.name;
    }
}

TEST(MainWindowPresentationTest, ToolbarButtonsAreUsableAsTheStateAllows)
{
    const struct
    {
        const char* name;
        bool isStreaming;
        bool hasSelectedSource;
        // The expected enabled states: refreshing sources works only off air, recording only on
        // air, and a preview needs both a selected source and no broadcast.
        bool refresh, record, preview;
    } cases[] = {
        {"idle without a source", false, false, true, false, false},
        {"idle with a source", false, true, true, false, true},
        {"live", true, true, false, true, false},
    };
    for (const auto& c : cases) {
        MainWindowInputs in;
        in.isStreaming = c.isStreaming;
        in.hasSelectedSource = c.hasSelectedSource;
        const auto toolbar = presentMainWindow(in).toolbar;
        for (const ToolbarItem& item : toolbar) {
            // Actions without a column in the table, such as muting, have to be enabled in all
            // three states.
            bool expected = true;
            if (item.action == ToolbarAction::refreshSources) {
                expected = c.refresh;
            } else if (item.action == ToolbarAction::toggleRecording) {
                expected = c.record;
            } else if (item.action == ToolbarAction::previewAudio) {
                expected = c.preview;
            }
            EXPECT_EQ(item.enabled, expected) << c.name << ": " << item.title.toStdString();
        }
    }
}

TEST(MainWindowPresentationTest, ToolbarTitlesStayTheSameAndEachButtonSaysItsKey)
{
    MainWindowInputs idle;
    MainWindowInputs live;
    live.isStreaming = true;
    const auto a = presentMainWindow(idle).toolbar;
    const auto b = presentMainWindow(live).toolbar;
    // Listed in the order of ToolbarAction, since the loop uses one index for the enum value, the
    // title and the toolbar slot. An action inserted in the middle needs its title at the same
    // place here.
    const char* titles[] = {"Toggle Broadcasting",
                            "Toggle Microphone",
                            "Mute Microphone",
                            "Refresh Sources",
                            "Toggle Recording",
                            "Toggle Loudness Normalization",
                            "Preview Audio",
                            "Toggle Spectrum Analyzer"};
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast relies on the enum counting from zero in toolbar order, and so does the use of
        // a[2] for muting below.
        EXPECT_EQ(a[i].action, ToolbarAction(i)) << "in their order";
        EXPECT_EQ(a[i].title, QString::fromLatin1(titles[i]));
        // Going on air must not rename a button, unlike the menu, whose broadcast item turns into
        // a stop command.
        EXPECT_EQ(a[i].title, b[i].title);
        EXPECT_TRUE(a[i].help.contains(QLatin1String("(Ctrl+"))) << a[i].help.toStdString();
        EXPECT_FALSE(a[i].iconSymbol.isEmpty());
    }
    // The one key the toolbar owns itself: muting has no menu item.
    EXPECT_EQ(a[2].shortcut, QLatin1String("Ctrl+Shift+M"));
    // Gathers the shortcuts that are not empty. Together with the check on a[2], a size of one
    // means that no other key is owned by the toolbar; the other buttons only mention theirs in
    // the help text.
    std::set<QString> owned;
    for (const ToolbarItem& item : a) {
        if (!item.shortcut.isEmpty()) {
            owned.insert(item.shortcut);
        }
    }
    EXPECT_EQ(owned.size(), 1U);
}

TEST(MainWindowPresentationTest, TheSummarySheetOpensOnlyWithASummary)
{
    // One input object goes through three states: asked for without a summary, asked for with one,
    // and a summary that nobody asked for. Only the middle one opens the sheet, so both flags are
    // required.
    MainWindowInputs in;
    in.showStreamSummary = true;
    EXPECT_FALSE(presentMainWindow(in).summarySheetOpen);
    in.hasStreamSummary = true;
    EXPECT_TRUE(presentMainWindow(in).summarySheetOpen);
    in.showStreamSummary = false;
    EXPECT_FALSE(presentMainWindow(in).summarySheetOpen);
}

} // namespace
} // namespace zelvor::ui
