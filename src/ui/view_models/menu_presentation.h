#pragma once

#include "model/server_destination.h"
#include "ui/view_models/theme_color.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zelvor::ui {

/// The commands of the main window's menus.
enum class MenuCommand
{
    broadcast,
    microphone,
    refreshSources,
    showRecordings,
    recording,
    loudness,
    preview,
    spectrum,
    settings,
    quit,
    help,
    checkForUpdates,
    about,
};

/// The controller's values the menus follow.
struct MenuInputs
{
    bool isStreaming = false;
    bool micEnabled = false;
    bool isRecording = false;
    bool normalizeLoudness = false;
    bool isPreviewing = false;
    bool hasSelectedSource = false;
    bool spectrumEnabled = false;
};

struct MenuItem
{
    MenuCommand command = MenuCommand::broadcast;
    /// The title, which names what the command will do now ("Stop Broadcasting" while live).
    QString title;
    /// The keys of the command in portable text ("Ctrl+Shift+R"); the menu item is their only
    /// owner in the window.
    QStringList shortcuts;
    bool enabled = true;
    /// A separator line goes above this item.
    bool separatorBefore = false;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu
{
    QString title;
    std::vector<MenuItem> items;
};

/// The menus "File" and "Help" for the controller's values: titles that follow the state, keys,
/// and which items can be used.
std::vector<Menu> presentMenus(const MenuInputs& inputs);

/// What the broadcast command (Ctrl+B) does.
enum class BroadcastCommandOutcome
{
    stop,
    start,
    nothing,
};

/// While live it stops; otherwise it starts only when an enabled destination has both a server
/// address and a stream key and a source is selected (narrower than the start button's rule: a
/// hosted destination with no stored key does not count). Doing nothing reports nothing.
BroadcastCommandOutcome
decideBroadcastCommand(bool isStreaming,
                       const model::ServerDestinationList& activeDestinations,
                       bool hasSelectedSource);

/// What the About box says.
struct AboutPresentation
{
    QString applicationName;
    QString version;
    QString build;
    QString credits;
    /// The credits' colour, below the version in the text's.
    ThemeColor creditsColour = ThemeColor::secondaryLabel;
};

/// The About box for the application's version and build texts ("1.0" and "1" when absent).
AboutPresentation presentAbout(const QString& version, const QString& build);

} // namespace zelvor::ui
