/*
 * Builds the status strip in two steps. statusBarInputs() gathers the controller's current values
 * into a plain struct, and presentStatusBar() turns that struct into texts, colours and optional
 * items without touching the controller again. codecNames() supplies the badge, which is filled
 * whether or not a broadcast runs.
 */
#include "ui/view_models/status_bar_presentation.h"

#include "broadcast/broadcaster_state.h"
#include "streaming/network_monitor.h"
#include "streaming/stream_health_model.h"
#include "ui/view_models/connection_status_colour.h"
#include "ui/view_models/network_symbol.h"
#include "ui/view_models/view_format.h"

#include <QStringList>

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

StatusBarInputs statusBarInputs(broadcast::BroadcasterState& state)
{
    const streaming::NetworkMonitor& network = state.networkMonitor();
    StatusBarInputs in;
    in.networkConnected = network.isConnected();
    in.connectionType = network.connectionType();
    in.connectionTypeDescription = network.connectionTypeDescription();
    in.connectionStatus = state.connectionStatus();
    in.isStreaming = state.isStreaming();
    in.isRecording = state.isRecording();
    in.listenerCount = state.listenerCount();
    // The choice uses the flag already stored in `in`, so the codecs listed match the isStreaming
    // value that presentStatusBar() sees.
    const model::ServerDestinationList shown =
        in.isStreaming ? state.broadcastDestinations() : state.activeDestinations();
    for (const auto& destination : shown) {
        in.activeCodecs.push_back(destination->config().contentType);
    }
    in.fallbackCodec = state.streamConfig().contentType;
    in.currentBitrate = state.streamHealthModel().currentBitrate();
    return in;
}

std::vector<QString> codecNames(const std::vector<model::StreamConfig::ContentType>& codecs,
                                model::StreamConfig::ContentType fallback)
{
    std::vector<QString> names;
    // Returning the fallback here means the badge has at least one name to show.
    if (codecs.empty()) {
        names.push_back(model::displayName(fallback));
        return names;
    }
    for (const auto codec : codecs) {
        names.push_back(model::displayName(codec));
    }
    // std::unique drops only neighbouring repeats, so the sort must come first: B, A, B becomes A,
    // B, B and then A, B. Comparing names rather than codecs also merges codecs that share a
    // display name.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

StatusBarPresentation presentStatusBar(const StatusBarInputs& in)
{
    StatusBarPresentation out;
    // A missing network takes precedence over the connection status, even while live. With a
    // network, the colour follows the status in either case, but the status text is used only
    // while live.
    if (!in.networkConnected) {
        out.statusColour = ThemeColor::orange;
        out.statusText = u"No Network"_s;
    } else {
        out.statusColour = connectionStatusColour(in.connectionStatus);
        out.statusText = in.isStreaming ? in.connectionStatus.displayText() : u"Ready"_s;
    }
    out.statusAccessibleLabel = u"Connection status: "_s + out.statusText;

    // Tested apart from isStreaming, so the mark also appears for a recording made without a
    // broadcast.
    if (in.isRecording) {
        out.recording = StatusBarItem{{}, u"REC"_s, u"Recording active"_s};
    }
    if (in.isStreaming) {
        // A count of 0 leaves the item unset; 1 reads "1 listener" and 2 reads "2 listeners".
        if (in.listenerCount >= 1) {
            const QString count = QString::number(in.listenerCount);
            out.listeners =
                StatusBarItem{u"person.2"_s,
                              count,
                              count + (in.listenerCount == 1 ? u" listener"_s : u" listeners"_s)};
        }
        const QString bitrate = format::kbps(in.currentBitrate);
        out.bitrate = StatusBarItem{{}, bitrate, u"Bitrate: "_s + bitrate};
        out.network = StatusBarItem{networkInterfaceSymbol(in.connectionType),
                                    in.connectionTypeDescription,
                                    u"Network: "_s + in.connectionTypeDescription};
    }

    const std::vector<QString> names = codecNames(in.activeCodecs, in.fallbackCodec);
    const QStringList list(names.begin(), names.end());
    // The same names are joined twice: with a plus sign for the eye, and with "and" for the
    // accessible label.
    out.codecs = StatusBarItem{{}, list.join(u" + "_s), u"Codec: "_s + list.join(u" and "_s)};
    return out;
}

} // namespace zelvor::ui
