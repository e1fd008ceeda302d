/*
 * Builds the text of the user guide and shortens folder paths for display. The guide is fixed
 * except for two places filled from the inputs: the example server host and the recordings folder.
 * Both functions work on strings alone and keep no state. folderForDisplay() yields the "~" form
 * that the recordings folder is expected in, but presentHelp() doesn't call it, so the caller has
 * to convert the path beforehand.
 */
#include "ui/view_models/help_presentation.h"

#include <QDir>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

HelpPresentation presentHelp(const HelpInputs& inputs)
{
    HelpPresentation help;
    help.title = QString::fromUtf16(help::kTitle);
    help.subtitle = QString::fromUtf16(help::kSubtitle);
    help.headerSymbol = QString::fromUtf16(help::kHeaderSymbol);
    // Worked on as a copy because the inputs are const. The slash marks the path as a folder in
    // the sentence it ends: "~/Music" is shown as "~/Music/", and a path that already ends in a
    // slash is left alone.
    QString recordings = inputs.recordingsFolder;
    if (!recordings.endsWith(u'/')) {
        recordings += u'/';
    }
    // The sections appear in the order written here, each as title, symbol and text. Adjacent
    // literals are joined by the compiler, and the _s on the last piece makes the whole run a
    // QString. Where an input is inserted with +, the run before it must therefore end in _s,
    // because two plain literals can't be added. Line breaks come only from the \n escapes, so a
    // piece without one runs on into the next.
    help.sections = {
        {u"Getting Started"_s,
         u"play.circle"_s,
         u"1. Open Settings (Ctrl+,) and enter your streaming server details.\n"
         u"2. Select an audio source from the main window.\n"
         u"3. Click \"Start Broadcasting\" to go live.\n\n"
         u"If you have a Zelvor Online account, sign in under Settings > Account to use the "
         u"quick setup."_s},
        {u"Server Setup"_s,
         u"server.rack"_s,
         u"Zelvor Broadcaster connects to Icecast-compatible streaming servers via HTTP PUT.\n\n"
         u"Server URL: The hostname of your Icecast server (e.g. "_s +
             inputs.hostedServerHost +
             u").\n"
             u"Port: Usually 8080 for Icecast.\n"
             u"Mountpoint: The stream path (e.g. /live). Must start with /.\n"
             u"Username: Typically \"source\" for Icecast source connections.\n"
             u"Stream Key: Your source password configured on the server.\n\n"
             u"Use \"Test Connection\" to verify your settings before going live."_s},
        {u"Audio Sources"_s,
         u"waveform"_s,
         u"Zelvor Broadcaster captures audio through your sound server (PipeWire or "
         u"PulseAudio).\n\n"
         u"All System Audio: Captures everything playing on your computer.\n"
         u"Individual Apps: Capture audio from a specific application only.\n\n"
         u"Use the preview button to listen to the selected source before broadcasting.\n"
         u"Refresh the source list if a newly launched app isn't visible."_s},
        {u"Broadcasting"_s,
         u"antenna.radiowaves.left.and.right"_s,
         u"Click the broadcast button or press Ctrl+B to start/stop.\n\n"
         u"While broadcasting:\n"
         u"- Level meters show real-time audio levels.\n"
         u"- Loudness meters display EBU R128 measurements.\n"
         u"- Stream health shows connection quality and bitrate.\n"
         u"- Metadata fields update what listeners see in their players.\n"
         u"- Local recording saves a copy to "_s +
             recordings +
             u".\n\n"
             u"The app keeps your computer from going to sleep during an active broadcast."_s},
        {u"Audio Processing"_s,
         u"slider.horizontal.3"_s,
         u"The Audio Processing tab in Settings provides broadcast-quality dynamics:\n\n"
         u"Noise Gate: Silences audio below a threshold to remove background noise.\n"
         u"Compressor: Reduces dynamic range for a consistent broadcast level.\n"
         u"Limiter: Prevents audio from exceeding a ceiling level (brick-wall).\n\n"
         u"Use presets (Voice, Music, Loud) or customize each stage individually."_s},
        {u"Microphone"_s,
         u"mic"_s,
         u"Enable the microphone (Ctrl+M) to mix your voice into the broadcast.\n\n"
         u"Mic Gain: Adjust microphone volume.\n"
         u"Mute (Ctrl+Shift+M): Temporarily silence the mic without disabling it.\n"
         u"Auto-Duck: Automatically lowers system audio when you speak.\n\n"
         u"The microphone fades in/out smoothly to avoid clicks."_s},
        {u"Keyboard Shortcuts"_s,
         u"keyboard"_s,
         u"Ctrl+B \u2014 Start/Stop Broadcasting\n"
         u"Ctrl+M \u2014 Toggle Microphone\n"
         u"Ctrl+Shift+M \u2014 Mute/Unmute Microphone\n"
         u"Ctrl+R \u2014 Refresh Audio Sources\n"
         u"Ctrl+, \u2014 Open Settings\n"
         u"Ctrl+? \u2014 Open Help"_s},
        {u"System Tray Mode"_s,
         u"menubar.rectangle"_s,
         u"When \"Keep in System Tray\" is enabled in Settings, closing the main window keeps the "
         u"app running in the system tray (on desktops that have one).\n\n"
         u"The tray icon shows the broadcast state:\n"
         u"- Active antenna: Broadcasting\n"
         u"- Slashed antenna: Idle\n\n"
         u"Click the tray icon for quick access to controls."_s},
        {u"Troubleshooting"_s,
         u"wrench.and.screwdriver"_s,
         u"Connection fails: Check server URL, port, and stream key. Use \"Test Connection\".\n"
         u"No audio sources: Check that PipeWire or PulseAudio is running and the app is "
         u"playing, then refresh the source list.\n"
         u"No microphone: Check that the microphone is connected and not muted in the system's "
         u"sound settings (PipeWire/PulseAudio).\n"
         u"Reconnecting: The broadcaster auto-reconnects with exponential backoff. Use \"Retry "
         u"Now\" or \"Cancel\".\n"
         u"Crash logs: Check Settings > Diagnostics for recent crash reports."_s},
    };
    return help;
}

// Compares the two paths as text only: nothing is looked up on disk, so a path that reaches the
// home folder through a symbolic link keeps its full form.
QString folderForDisplay(const QString& path, const QString& homePath)
{
    // Cleaning both sides first removes trailing and doubled slashes and resolves "..", so that
    // "/home/user/" and "/home/user" count as the same folder.
    QString clean = QDir::cleanPath(path);
    const QString home = QDir::cleanPath(homePath);
    // An empty home would make the prefix below a bare "/", and every absolute path would seem to
    // lie inside it: "/srv/audio" would become "~/srv/audio". With the root as home, "/" itself
    // would be shown as "~".
    if (!home.isEmpty() && home != u"/"_s) {
        // The home folder itself has no slash after it, so the prefix test below would miss it.
        if (clean == home) {
            return u"~"_s;
        }
        // The added slash keeps a neighbour such as "/home/user2" from being taken for a folder
        // inside "/home/user".
        if (clean.startsWith(home + u'/')) {
            // The cut starts at the slash, so it is kept: "/home/user/Music" loses its first 10
            // characters and becomes "~/Music".
            return u'~' + clean.mid(home.size());
        }
    }
    // Paths outside the home folder come back in cleaned form, not exactly as they were passed in.
    return clean;
}

} // namespace zelvor::ui
