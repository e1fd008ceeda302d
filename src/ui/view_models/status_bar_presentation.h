#pragma once

#include "model/connection_status.h"
#include "model/stream_config.h"
#include "streaming/network_path_source.h"
#include "ui/view_models/theme_color.h"

#include <QString>

#include <optional>
#include <vector>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

// The main window's one-line status strip: a dot with the connection state; while live the
// recording mark, the listeners, the bitrate and the network interface; and always a badge with
// the codecs in use.

/// What the strip is built from: the controller's values and its network monitor's at this
/// moment.
struct StatusBarInputs
{
    /// The network monitor sees a usable path.
    bool networkConnected = true;
    std::optional<streaming::InterfaceType> connectionType;
    QString connectionTypeDescription;
    model::ConnectionStatus connectionStatus;
    bool isStreaming = false;
    bool isRecording = false;
    int listenerCount = 0;
    /// The codecs of the enabled destinations, in list order (repeats included).
    std::vector<model::StreamConfig::ContentType> activeCodecs;
    /// The first destination's codec (Opus without destinations): named when none is enabled.
    model::StreamConfig::ContentType fallbackCodec = model::StreamConfig::ContentType::opus;
    /// Bits per second.
    int currentBitrate = 0;
};

StatusBarInputs statusBarInputs(broadcast::BroadcasterState& state);

/// A symbol with a short text, read out as one element.
struct StatusBarItem
{
    /// Empty for an item without a symbol.
    QString iconSymbol;
    QString text;
    QString accessibleLabel;

    friend bool operator==(const StatusBarItem&, const StatusBarItem&) = default;
};

struct StatusBarPresentation
{
    /// Orange without a network, else the colour of the connection status.
    ThemeColor statusColour = ThemeColor::grey;
    QString statusText;
    QString statusAccessibleLabel;
    /// "REC", in red after a red dot; only while recording.
    std::optional<StatusBarItem> recording;
    /// Only while live with at least one listener.
    std::optional<StatusBarItem> listeners;
    /// Only while live.
    std::optional<StatusBarItem> bitrate;
    /// Only while live.
    std::optional<StatusBarItem> network;
    /// Always: the codec names joined by " + ".
    StatusBarItem codecs;

    friend bool operator==(const StatusBarPresentation&, const StatusBarPresentation&) = default;
};

StatusBarPresentation presentStatusBar(const StatusBarInputs& in);

/// The display names of the codecs, each once, in ascending text order; the fallback's alone
/// when the list is empty.
std::vector<QString> codecNames(const std::vector<model::StreamConfig::ContentType>& codecs,
                                model::StreamConfig::ContentType fallback);

} // namespace zelvor::ui
