#pragma once

#include "ui/view_models/theme_color.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

// The recording strip of a running broadcast: the record button with its shortcut hint, the
// recording's running time and size while it records, and the buttons to the recordings window
// and to the recordings in the file manager.

/// What the strip is built from: the controller's recording flag and the recorder's texts,
/// taken as the recorder writes them.
struct RecordingStripInputs
{
    bool isRecording = false;
    QString durationText;
    QString fileSizeText;

    friend bool operator==(const RecordingStripInputs&, const RecordingStripInputs&) = default;
};

/// The strip's inputs as the controller and its recorder stand now.
RecordingStripInputs recordingStripInputs(broadcast::BroadcasterState& state);

struct RecordingStripPresentation
{
    QString recordTitle;
    QString recordSymbol;
    /// The record button's label and icon.
    ThemeColor recordColour = ThemeColor::secondaryLabel;
    QString recordHelp;
    /// Running time and size, shown only while recording.
    bool showsFigures = false;
    QString durationText;
    QString fileSizeText;

    friend bool operator==(const RecordingStripPresentation&,
                           const RecordingStripPresentation&) = default;
};

RecordingStripPresentation presentRecordingStrip(const RecordingStripInputs& in);

/// The parts of the strip that never change.
struct RecordingStripCard
{
    /// The shortcut that toggles recording from anywhere in the main window.
    QString shortcutHint;
    /// The history button's title, shown as its symbol only.
    QString historyTitle;
    QString historySymbol;
    QString historyHelp;
    QString historyAccessibleLabel;
    /// The window the history button opens.
    QString historyWindow;
    /// The folder button's title, shown as its symbol only.
    QString folderTitle;
    QString folderSymbol;
    QString folderHelp;
    QString folderAccessibleLabel;
};

const RecordingStripCard& recordingStripCard();

/// The record button, its shortcut and the menu's item: stops a running recording, else starts
/// one (the controller starts one only while live).
void toggleRecording(broadcast::BroadcasterState& state);

/// What the folder button asks of the file manager.
struct RecordingsFolderAction
{
    enum class Kind
    {
        /// Show the file being recorded, selected.
        revealFile,
        /// Open the recordings folder.
        openFolder,
    };
    Kind kind = Kind::openFolder;
    /// A local path: the file or the folder.
    QString path;

    friend bool operator==(const RecordingsFolderAction&, const RecordingsFolderAction&) = default;
};

/// The file being recorded while a recording runs (the recorder keeps the last file after a
/// stop, which then counts for nothing), else the recordings folder.
RecordingsFolderAction recordingsFolderAction(bool isRecording,
                                              const std::optional<QUrl>& currentFile,
                                              const QString& recordingsDirectory);

} // namespace zelvor::ui
