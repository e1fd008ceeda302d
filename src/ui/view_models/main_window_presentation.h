#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace zelvor::ui {

/// The sections of the main window's column, top to bottom.
enum class MainSection
{
    errorBanner,
    deadAirBanner,
    healthBanner,
    sourceSelector,
    levelMeter,
    loudnessMeter,
    spectrum,
    gainPanel,
    dividerAfterGain,
    metadata,
    dividerAfterMetadata,
    streamControl,
    dividerBeforeHealth,
    streamHealth,
    recordingStrip,
    dividerBeforeNowPlaying,
    nowPlaying,
};

/// The main window's toolbar buttons, in their order.
enum class ToolbarAction
{
    toggleBroadcasting,
    toggleMicrophone,
    muteMicrophone,
    refreshSources,
    toggleRecording,
    toggleLoudnessNormalization,
    previewAudio,
    toggleSpectrumAnalyzer,
};

/// What the main window is built from: the controller's values at this moment.
struct MainWindowInputs
{
    bool hasError = false;
    bool isSilenceDetected = false;
    bool isStreaming = false;
    bool hasHealthWarning = false;
    bool spectrumEnabled = false;
    /// The now-playing entry has a title (an artist alone does not count).
    bool hasNowPlayingTitle = false;
    bool hasSelectedSource = false;
    /// The controller asks for the summary of the last broadcast and has one.
    bool showStreamSummary = false;
    bool hasStreamSummary = false;
    /// The broadcast that summary sums up (the controller's number for it).
    std::uint64_t streamSummaryBroadcast = 0;
};

struct ToolbarItem
{
    ToolbarAction action = ToolbarAction::toggleBroadcasting;
    /// The same whatever the state: "Toggle Broadcasting" whether live or not.
    QString title;
    QString iconSymbol;
    /// The help text, which names the key that runs the same command.
    QString help;
    /// A key this button owns itself ("Ctrl+Shift+M" in portable text); empty where the menu's
    /// item owns the key, so that no key has two owners in the window.
    QString shortcut;
    bool enabled = true;

    friend bool operator==(const ToolbarItem&, const ToolbarItem&) = default;
};

struct MainWindowPresentation
{
    /// The sections present, in their order.
    std::vector<MainSection> sections;
    std::array<ToolbarItem, 8> toolbar;
    bool summarySheetOpen = false;
    /// The broadcast whose summary the sheet shows. The sheet follows that broadcast's summary as
    /// it grows; another broadcast's summary makes the whole sheet anew, so that nothing of the
    /// one before (its servers, its recording) stays beside the new figures.
    std::uint64_t summarySheetBroadcast = 0;
};

/// The main window for the controller's values: which sections are present and in what order,
/// the toolbar's buttons and whether each can be used, and whether the summary sheet is open.
MainWindowPresentation presentMainWindow(const MainWindowInputs& inputs);

} // namespace zelvor::ui
