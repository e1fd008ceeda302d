/*
 * Turns plain flags and texts into what the menus and the About box show, and decides what the
 * broadcast command does. The functions keep no state and call no controller: each result is built
 * afresh from the arguments. The broadcast item stays enabled in every state; it is
 * decideBroadcastCommand that settles whether a press stops, starts or does nothing.
 */
#include "ui/view_models/menu_presentation.h"

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

std::vector<Menu> presentMenus(const MenuInputs& in)
{
    Menu file{u"File"_s, {}};
    // Each entry fills MenuItem by position: command, title, shortcuts, enabled, separatorBefore.
    // The last two are neighbouring bools, so swapping them still compiles. Recording, for
    // instance, ends in in.isStreaming and true: usable only while live, with a line above it.
    file.items = {
        {MenuCommand::broadcast,
         in.isStreaming ? u"Stop Broadcasting"_s : u"Start Broadcasting"_s,
         {u"Ctrl+B"_s},
         true,
         false},
        {MenuCommand::microphone,
         in.micEnabled ? u"Disable Microphone"_s : u"Enable Microphone"_s,
         {u"Ctrl+M"_s},
         true,
         true},
        {MenuCommand::refreshSources,
         u"Refresh Audio Sources"_s,
         {u"Ctrl+R"_s},
         !in.isStreaming,
         false},
        {MenuCommand::showRecordings, u"Show Recordings"_s, {u"Ctrl+Shift+O"_s}, true, true},
        {MenuCommand::recording,
         in.isRecording ? u"Stop Recording"_s : u"Start Recording"_s,
         {u"Ctrl+Shift+R"_s},
         in.isStreaming,
         true},
        {MenuCommand::loudness,
         in.normalizeLoudness ? u"Disable Loudness Normalization"_s
                              : u"Enable Loudness Normalization"_s,
         {u"Ctrl+L"_s},
         true,
         false},
        {MenuCommand::preview,
         in.isPreviewing ? u"Stop Preview"_s : u"Preview Audio Source"_s,
         {u"Ctrl+P"_s},
         in.hasSelectedSource && !in.isStreaming,
         false},
        {MenuCommand::spectrum,
         in.spectrumEnabled ? u"Hide Spectrum Analyzer"_s : u"Show Spectrum Analyzer"_s,
         {u"Ctrl+Shift+S"_s},
         true,
         false},
        {MenuCommand::settings, u"Settings..."_s, {u"Ctrl+,"_s}, true, true},
        {MenuCommand::quit, u"Quit"_s, {u"Ctrl+Q"_s}, true, true},
    };
    Menu help{u"Help"_s, {}};
    help.items = {
        {MenuCommand::help, u"Zelvor Broadcaster Help"_s, {u"Ctrl+?"_s, u"F1"_s}, true, false},
        {MenuCommand::about, u"About Zelvor Broadcaster"_s, {}, true, true},
        {MenuCommand::checkForUpdates, u"Check for Updates..."_s, {}, true, false},
    };
    return {file, help};
}

BroadcastCommandOutcome
decideBroadcastCommand(bool isStreaming,
                       const model::ServerDestinationList& activeDestinations,
                       bool hasSelectedSource)
{
    if (isStreaming) {
        return BroadcastCommandOutcome::stop;
    }
    // The address and the key must belong to the same destination: one entry with only an address
    // and another with only a key give false. An empty list gives false too, so the outcome is
    // then nothing.
    const bool usable =
        std::any_of(activeDestinations.begin(), activeDestinations.end(), [](const auto& d) {
            const model::StreamConfig config = d->config();
            return !config.serverURL.isEmpty() && !config.streamKey.isEmpty();
        });
    return usable && hasSelectedSource ? BroadcastCommandOutcome::start
                                       : BroadcastCommandOutcome::nothing;
}

AboutPresentation presentAbout(const QString& version, const QString& build)
{
    // Each fallback works by itself: an empty version with build 42 gives 1.0 and 42.
    return {u"Zelvor Broadcaster"_s,
            version.isEmpty() ? u"1.0"_s : version,
            build.isEmpty() ? u"1"_s : build,
            u"Live audio streaming for the Zelvor music platform."_s,
            ThemeColor::secondaryLabel};
}

} // namespace zelvor::ui
