/*
 * Builds the tray panel and the tray menu from the broadcaster's state, works out where the panel
 * goes, and hands the user's presses back. Data runs one way: state to inputs, inputs to panel,
 * panel to menu. As the menu is derived from the finished panel, the two agree on status, button
 * and microphone. The view model signals level changes separately from all other changes, so a
 * listener can treat the frequent and the rare differently.
 */
#include "ui/view_models/menu_bar_panel_presentation.h"

#include "broadcast/broadcaster_state.h"
#include "ui/view_models/connection_status_colour.h"
#include "ui/view_models/destination_list_observer.h"
#include "ui/view_models/view_format.h"

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using Kind = model::ConnectionStatus::Kind;

namespace {

/// Room between the tray icon and the panel.
constexpr int kPanelGap = 4;

ThemeColor headerDotColour(const model::ConnectionStatus& status, bool isStreaming)
{
    // A live broadcast whose destinations have all dropped away is still running: yellow, not
    // the grey of a broadcast that is over.
    if (isStreaming && status.kind == Kind::disconnected) {
        return ThemeColor::yellow;
    }
    // Covers every other combination, including a disconnected status off air, which keeps its
    // usual colour.
    return connectionStatusColour(status);
}

// The level meter's inputs include two peaks, which the panel does not show, so silence is passed
// for both.
void presentMeters(const MenuBarPanelInputs& in, MenuBarPanelPresentation& out)
{
    // The same bars, read-outs and colours as the main window's level meter, without the peaks.
    const LevelMeterPresentation levels =
        presentLevelMeter({in.leftLevel,
                           in.rightLevel,
                           broadcast::BroadcasterState::kSilentLevel,
                           broadcast::BroadcasterState::kSilentLevel});
    // Channel 0 is left and channel 1 right, as the spoken text below assumes.
    for (std::size_t i = 0; i < out.meters.size(); ++i) {
        const LevelChannelPresentation& channel = levels.channels[i];
        out.meters[i] = {
            channel.letter, channel.barFraction, channel.readout, channel.readoutColour};
    }
    // Reuses the read-outs just written, so it has to follow the loop; what is spoken then matches
    // what is shown.
    out.metersAccessibleLabel = u"Audio levels: Left "_s + out.meters[0].readout +
                                u" dB, Right "_s + out.meters[1].readout + u" dB"_s;
}

std::optional<QString> unlessEmpty(const QString& text)
{
    // Empty text becomes an absent value, so that a blank title or artist can be told from one
    // worth a line.
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

} // namespace

MenuBarPanelInputs menuBarPanelInputs(const broadcast::BroadcasterState& state)
{
    MenuBarPanelInputs in;
    in.stream = streamControlInputs(state);
    // Held in one local copy, so content type and bitrate come from the same configuration.
    const model::StreamConfig config = state.streamConfig();
    in.contentType = config.contentType;
    in.bitrate = config.bitrate;
    in.leftLevel = state.leftLevel();
    in.rightLevel = state.rightLevel();
    in.title = state.currentMetadata().title;
    in.artist = state.currentMetadata().artist;
    in.micEnabled = state.micEnabled();
    return in;
}

// The stream control's presentation is computed once and supplies both the destination rows and
// the button. Fields that apply only on air keep their defaults while idle.
MenuBarPanelPresentation presentMenuBarPanel(const MenuBarPanelInputs& in)
{
    MenuBarPanelPresentation out;
    const bool live = in.stream.isStreaming;
    const StreamControlPresentation stream = presentStreamControl(in.stream);

    out.headerDotColour = headerDotColour(in.stream.connectionStatus, live);
    out.headerGlow = live;
    out.headerTitle = live ? u"Live"_s : u"Idle"_s;
    out.headerTitleColour = live ? ThemeColor::label : ThemeColor::secondaryLabel;
    out.headerAccessibleLabel = live ? u"Status: Live broadcasting"_s : u"Status: Idle"_s;
    // Left unset when idle, which is also what keeps the dash and the duration out of the tray
    // menu's status line.
    if (live) {
        out.durationBadge = in.stream.formattedDuration;
    }

    out.showsStreamInfo = live;
    if (live) {
        out.codecText = model::displayName(in.contentType);
        out.bitrateText = format::kbps(in.bitrate);
        out.listenerText = QString::number(in.stream.listenerCount);
        // A single destination gives no rows at all; two give two.
        if (stream.destinations.size() >= 2) {
            for (const DestinationStatusRow& row : stream.destinations) {
                out.destinations.push_back({row.id, row.name, row.dotColour, row.statusText});
            }
        }
    }

    presentMeters(in, out);

    // One of the two texts is enough: on air with an artist but no title, the block shows and the
    // title is absent. Off air nothing shows, even if metadata is still set.
    out.showsOnAir = live && (!in.title.isEmpty() || !in.artist.isEmpty());
    if (out.showsOnAir) {
        out.title = unlessEmpty(in.title);
        out.artist = unlessEmpty(in.artist);
    }

    // The main window's button, without its key: the tray has no keyboard shortcut.
    out.button = stream.button;
    // Replaces the help that came with the copied button, so it has to come after the copy. Title,
    // symbol and enabled state stay those of the stream control.
    out.button.help =
        live ? u"Stop the current broadcast"_s : u"Start broadcasting to the server"_s;
    out.button.shortcutBadge.clear();
    out.micEnabled = in.micEnabled;
    out.micSymbol = in.micEnabled ? u"mic.fill"_s : u"mic.slash"_s;
    return out;
}

// Items appear in the order they are added. The list is built anew on each call, so a change in
// the panel reaches the menu only when this is called again.
std::vector<TrayMenuItem> presentTrayMenu(const MenuBarPanelPresentation& panel)
{
    std::vector<TrayMenuItem> items;
    TrayMenuItem status;
    status.command = TrayMenuCommand::status;
    status.title = panel.headerTitle;
    // On air the line reads "Live", a dash and the duration; when idle it is just "Idle".
    if (panel.durationBadge) {
        status.title += u" \u2014 "_s + *panel.durationBadge;
    }
    // The status is there to be read, not chosen.
    status.enabled = false;
    items.push_back(status);

    TrayMenuItem broadcast;
    broadcast.command = TrayMenuCommand::broadcast;
    broadcast.title = panel.button.title;
    broadcast.iconSymbol = panel.button.iconSymbol;
    broadcast.enabled = panel.button.enabled;
    broadcast.help = panel.button.help;
    broadcast.separatorBefore = true;
    items.push_back(broadcast);

    TrayMenuItem microphone;
    microphone.command = TrayMenuCommand::microphone;
    // No length is passed to fromUtf16, so the constant has to end with a zero character.
    microphone.title = QString::fromUtf16(menu_bar_panel::kMicrophoneText);
    microphone.iconSymbol = panel.micSymbol;
    // The tick shows the microphone's state, while the title stays the same in both states.
    microphone.checkable = true;
    microphone.checked = panel.micEnabled;
    microphone.help = QString::fromUtf16(menu_bar_panel::kMicrophoneHelp);
    items.push_back(microphone);

    TrayMenuItem showMain;
    showMain.command = TrayMenuCommand::showMainWindow;
    showMain.title = QString::fromUtf16(menu_bar_panel::kShowMainWindowText);
    showMain.iconSymbol = QString::fromUtf16(menu_bar_panel::kShowMainWindowSymbol);
    showMain.help = QString::fromUtf16(menu_bar_panel::kShowMainWindowHelp);
    showMain.separatorBefore = true;
    items.push_back(showMain);

    TrayMenuItem quit;
    quit.command = TrayMenuCommand::quit;
    quit.title = QString::fromUtf16(menu_bar_panel::kQuitText);
    quit.iconSymbol = QString::fromUtf16(menu_bar_panel::kQuitSymbol);
    quit.help = QString::fromUtf16(menu_bar_panel::kQuitHelp);
    items.push_back(quit);
    return items;
}

// Centres the panel on the icon and puts it on the side facing the middle of the screen, then
// moves it into the available area.
QRect trayPanelGeometry(const QRect& iconGeometry,
                        const QPoint& cursor,
                        const QSize& panel,
                        const QRect& available)
{
    // Without an icon rectangle the cursor serves as a one-pixel anchor. At that size its top and
    // bottom coincide, which the arithmetic below relies on.
    const QRect anchor = iconGeometry.isEmpty() ? QRect(cursor, QSize(1, 1)) : iconGeometry;
    // An icon in the upper half gets the panel below it; one in the lower half, or exactly level
    // with the middle, gets it above.
    const bool below = anchor.center().y() < available.center().y();
    int x = anchor.center().x() - panel.width() / 2;
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1. An icon at y 0 with
    // height 24 has bottom 23, so the panel starts at 23 + 1 + 4 = 28. Above an icon at y 1056, a
    // panel 300 high starts at 1056 - 4 - 300 = 752.
    int y = below ? anchor.bottom() + 1 + kPanelGap : anchor.top() - kPanelGap - panel.height();
    // Inside the free area; a panel larger than the area keeps its top-left corner in view.
    x = std::max(available.left(), std::min(x, available.right() + 1 - panel.width()));
    // The lower limit is applied last and so wins. For an area from 0 to 1079 and a panel 1200
    // high, the inner step gives at most -120 and the outer one lifts it to 0.
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - panel.height()));
    return {QPoint(x, y), panel};
}

// The destination observer is created with this object as its parent, so Qt deletes it along with
// the view model. The broadcaster state is only referenced and has to outlive it.
MenuBarPanelViewModel::MenuBarPanelViewModel(broadcast::BroadcasterState& state, QObject* parent)
    : QObject(parent), m_state(state), m_destinations(new DestinationListObserver(state, this))
{
    using broadcast::BroadcasterState;
    for (const auto signal : {&BroadcasterState::isStreamingChanged,
                              &BroadcasterState::connectionStatusChanged,
                              &BroadcasterState::streamDurationChanged,
                              &BroadcasterState::listenerCountChanged,
                              &BroadcasterState::currentMetadataChanged,
                              &BroadcasterState::selectedSourceChanged,
                              &BroadcasterState::micEnabledChanged}) {
        connect(&m_state, signal, this, &MenuBarPanelViewModel::changed);
    }
    connect(
        m_destinations, &DestinationListObserver::changed, this, &MenuBarPanelViewModel::changed);
    // Levels go out on their own signal and do not raise changed, so a listener that draws the
    // meters has to connect to both.
    connect(
        &m_state, &BroadcasterState::levelsChanged, this, &MenuBarPanelViewModel::levelsChanged);
}

MenuBarPanelInputs MenuBarPanelViewModel::inputs() const
{
    return menuBarPanelInputs(m_state);
}

void MenuBarPanelViewModel::pressBroadcastButton()
{
    // On air the press always goes through, so a broadcast can be stopped even when a new one
    // could not start.
    if (!m_state.isStreaming() && !m_state.canStartStreaming()) {
        return;
    }
    // The ui:: prefix is needed: inside the class the bare name would find this method and hide
    // the free function.
    ui::pressBroadcastButton(m_state);
}

void MenuBarPanelViewModel::setMicEnabled(bool enabled)
{
    // Takes the wanted state instead of flipping the current one, so repeating a call asks for the
    // same result.
    m_state.setMicEnabled(enabled);
}

void MenuBarPanelViewModel::showMainWindow()
{
    Q_EMIT mainWindowRequested();
}

void MenuBarPanelViewModel::quit()
{
    // Only passes the request on; ending the application is up to whoever is connected.
    Q_EMIT quitRequested();
}

} // namespace zelvor::ui
