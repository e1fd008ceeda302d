#pragma once

#include "model/connection_status.h"
#include "ui/view_models/theme_color.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

// The panel that starts and stops the broadcast: the large start/stop button; while the
// broadcast's overall status is reconnecting, a banner with the countdown, the failing
// destinations and "Retry Now"/"Cancel"; while live, a status row per enabled destination and a
// summary row (overall status, listeners, running time).

/// One enabled destination as the panel reads it.
struct StreamControlDestination
{
    QUuid id;
    QString name;
    model::ConnectionStatus status;
    int listenerCount = 0;
    std::optional<QString> lastErrorMessage;
};

/// What the panel is built from: the controller's values at this moment.
struct StreamControlInputs
{
    bool isStreaming = false;
    bool canStartStreaming = false;
    /// The status of the enabled destinations together.
    model::ConnectionStatus connectionStatus;
    /// Whole seconds to the next automatic attempt; 0 when none is counted down.
    int reconnectCountdown = 0;
    /// The enabled destinations, in list order.
    std::vector<StreamControlDestination> destinations;
    int listenerCount = 0;
    QString formattedDuration;
};

/// The controller's values now, each destination's run-time status, listeners and last error
/// included (they change without telling anyone).
StreamControlInputs streamControlInputs(const broadcast::BroadcasterState& state);

enum class BroadcastButtonAction
{
    start,
    stop,
};

struct BroadcastButtonPresentation
{
    BroadcastButtonAction action = BroadcastButtonAction::start;
    QString iconSymbol;
    QString title;
    /// The button's fill; its symbol and text are white on it.
    ThemeColor fill = ThemeColor::accent;
    bool enabled = false;
    QString help;
    QString accessibleLabel;
    QString accessibleHint;
    /// The key that does the same, shown small in the button's bottom-right corner.
    QString shortcutBadge;

    friend bool operator==(const BroadcastButtonPresentation&,
                           const BroadcastButtonPresentation&) = default;
};

/// A destination in the reconnection banner's box of failing destinations.
struct FailingDestinationRow
{
    QUuid id;
    QString name;
    /// "— " and the destination's last error, when it has one.
    std::optional<QString> errorText;
    /// "Attempt 3/10", while the destination itself is reconnecting.
    std::optional<QString> attemptText;

    friend bool operator==(const FailingDestinationRow&, const FailingDestinationRow&) = default;
};

struct ReconnectionBannerPresentation
{
    QString title;
    /// "Retrying in 8s"; none while less than a second is left.
    std::optional<QString> countdownText;
    /// Enabled destinations that are reconnecting or have a last error, in list order; the box
    /// is not shown when there are none.
    std::vector<FailingDestinationRow> failing;
    QString retryTitle;
    QString retryHelp;
    QString cancelTitle;
    QString cancelHelp;

    friend bool operator==(const ReconnectionBannerPresentation&,
                           const ReconnectionBannerPresentation&) = default;
};

/// One enabled destination's row while live.
struct DestinationStatusRow
{
    QUuid id;
    QString name;
    ThemeColor dotColour = ThemeColor::grey;
    /// The listener count with its symbol, from one listener on.
    std::optional<QString> listenerCount;
    /// "3 listeners", for the listener item.
    QString listenerAccessibleLabel;
    QString statusText;
    /// "Main Server, Connected, 12 listeners": the whole row read as one.
    QString accessibleLabel;

    friend bool operator==(const DestinationStatusRow&, const DestinationStatusRow&) = default;
};

/// The summary row under the destinations while live.
struct StreamStatusRow
{
    ThemeColor dotColour = ThemeColor::grey;
    QString statusText;
    QString listenerCount;
    QString listenerAccessibleLabel;
    QString duration;
    QString durationAccessibleLabel;

    friend bool operator==(const StreamStatusRow&, const StreamStatusRow&) = default;
};

struct StreamControlPresentation
{
    BroadcastButtonPresentation button;
    /// Shown while the overall status is reconnecting, live or not.
    std::optional<ReconnectionBannerPresentation> banner;
    /// The destination rows and the summary row are shown only while live.
    bool showsLiveStatus = false;
    std::vector<DestinationStatusRow> destinations;
    StreamStatusRow status;

    friend bool operator==(const StreamControlPresentation&,
                           const StreamControlPresentation&) = default;
};

StreamControlPresentation presentStreamControl(const StreamControlInputs& in);

/// The summary row's status text: "Connected" for one destination that is connected, "All 3
/// connected" when every one of several is, the overall status's text when none is (or there
/// are none), else "2/3 connected".
QString aggregateStatusText(const std::vector<StreamControlDestination>& destinations,
                            const model::ConnectionStatus& overall);

/// What the broadcast button does when pressed now: stops a running broadcast, else starts one.
void pressBroadcastButton(broadcast::BroadcasterState& state);

} // namespace zelvor::ui
