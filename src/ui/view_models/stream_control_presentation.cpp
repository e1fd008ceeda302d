/*
 * Turns the controller's state into the contents of the start/stop panel, and passes a button
 * press back to the controller. streamControlInputs() takes a snapshot, and presentStreamControl()
 * builds the button, the reconnection banner and the live rows from that snapshot alone. The
 * banner follows the overall connection status, while the rows follow the live flag, so either can
 * appear without the other. pressBroadcastButton() works on the controller itself, not on a
 * snapshot.
 */
#include "ui/view_models/stream_control_presentation.h"

#include "broadcast/broadcaster_state.h"
#include "ui/view_models/connection_status_colour.h"

#include <algorithm>

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using Kind = model::ConnectionStatus::Kind;

namespace {

BroadcastButtonPresentation presentButton(const StreamControlInputs& in)
{
    BroadcastButtonPresentation button;
    button.shortcutBadge = u"Ctrl+B"_s;
    if (in.isStreaming) {
        // A running broadcast can always be stopped, whatever became of its destinations.
        button.action = BroadcastButtonAction::stop;
        button.iconSymbol = u"stop.circle.fill"_s;
        button.title = u"Stop Broadcasting"_s;
        button.fill = ThemeColor::red;
        button.enabled = true;
        button.help = u"Stop the current broadcast (Ctrl+B)"_s;
        button.accessibleHint = u"Stops the current broadcast"_s;
    } else {
        button.action = BroadcastButtonAction::start;
        button.iconSymbol = u"antenna.radiowaves.left.and.right"_s;
        button.title = u"Start Broadcasting"_s;
        button.fill = ThemeColor::accent;
        // Unlike stopping, starting depends on the controller's own verdict, taken with the
        // snapshot.
        button.enabled = in.canStartStreaming;
        button.help = u"Start broadcasting to the server (Ctrl+B)"_s;
        button.accessibleHint = u"Begins broadcasting to configured servers"_s;
    }
    // Set after both branches, so the spoken label matches whichever title was chosen.
    button.accessibleLabel = button.title;
    return button;
}

// Called by presentStreamControl() only when the overall status is reconnecting. The individual
// destinations may be in other states, so each one is checked here.
ReconnectionBannerPresentation presentBanner(const StreamControlInputs& in)
{
    ReconnectionBannerPresentation banner;
    banner.title = u"Reconnecting..."_s;
    // At 0 the text stays unset, so the banner never announces a retry in 0 seconds.
    if (in.reconnectCountdown >= 1) {
        banner.countdownText = u"Retrying in %1s"_s.arg(in.reconnectCountdown);
    }
    for (const StreamControlDestination& destination : in.destinations) {
        const bool reconnecting = destination.status.kind == Kind::reconnecting;
        // Either reason is enough for a row. A connected destination that still holds a last error
        // is listed with its error text and no attempt text; a reconnecting one without an error
        // gets only the attempt text.
        if (!reconnecting && !destination.lastErrorMessage) {
            continue;
        }
        FailingDestinationRow row{destination.id, destination.name, std::nullopt, std::nullopt};
        if (destination.lastErrorMessage) {
            row.errorText = u"\u2014 "_s + *destination.lastErrorMessage;
        }
        if (reconnecting) {
            // Each arg() call fills the lowest-numbered marker left, so attempt 3 of 10 goes from
            // "Attempt 3/%2" to "Attempt 3/10".
            row.attemptText = u"Attempt %1/%2"_s.arg(destination.status.attempt)
                                  .arg(destination.status.maxAttempts);
        }
        banner.failing.push_back(std::move(row));
    }
    banner.retryTitle = u"Retry Now"_s;
    banner.retryHelp = u"Retry the connection immediately without waiting"_s;
    banner.cancelTitle = u"Cancel"_s;
    banner.cancelHelp = u"Cancel reconnection attempts"_s;
    return banner;
}

QString listenersText(int count)
{
    return QString::number(count) + u" listeners"_s;
}

// Builds one live row. The accessible label is put together in steps from the name, the status
// text and, from one listener on, the listener text, so those parts have to be set before they are
// appended.
DestinationStatusRow presentDestination(const StreamControlDestination& destination)
{
    DestinationStatusRow row;
    row.id = destination.id;
    row.name = destination.name;
    row.dotColour = connectionStatusColour(destination.status);
    row.statusText = destination.status.displayText();
    row.accessibleLabel = destination.name + u", "_s + row.statusText;
    if (destination.listenerCount >= 1) {
        row.listenerCount = QString::number(destination.listenerCount);
        row.listenerAccessibleLabel = listenersText(destination.listenerCount);
        row.accessibleLabel += u", "_s + row.listenerAccessibleLabel;
    }
    return row;
}

} // namespace

StreamControlInputs streamControlInputs(const broadcast::BroadcasterState& state)
{
    StreamControlInputs in;
    in.isStreaming = state.isStreaming();
    in.canStartStreaming = state.canStartStreaming();
    in.connectionStatus = state.connectionStatus();
    in.reconnectCountdown = state.reconnectCountdown();
    // While live, the destinations of the running broadcast: the enable switch counts for the
    // next one.
    const model::ServerDestinationList shown =
        in.isStreaming ? state.broadcastDestinations() : state.activeDestinations();
    // The fields are gathered into plain structs, so the presenting functions need no access to
    // the destination objects. The braces fill StreamControlDestination by position and must
    // follow its field order.
    for (const auto& destination : shown) {
        in.destinations.push_back({destination->id(),
                                   destination->name(),
                                   destination->connectionStatus(),
                                   destination->listenerCount,
                                   destination->lastErrorMessage});
    }
    in.listenerCount = state.listenerCount();
    in.formattedDuration = state.formattedDuration();
    return in;
}

// The order of the tests matters: all connected first, then none connected, and what remains is a
// mixture.
QString aggregateStatusText(const std::vector<StreamControlDestination>& destinations,
                            const model::ConnectionStatus& overall)
{
    const auto total = qsizetype(destinations.size());
    const auto connected = qsizetype(
        std::count_if(destinations.begin(), destinations.end(), [](const auto& destination) {
            return destination.status.kind == Kind::connected;
        }));
    // Without the check for at least one destination, an empty list would match as 0 == 0 and read
    // "All 0 connected".
    if (total >= 1 && connected == total) {
        return total == 1 ? u"Connected"_s : u"All %1 connected"_s.arg(total);
    }
    // Also reached with an empty list, where the overall status is the only thing left to report.
    if (connected == 0) {
        return overall.displayText();
    }
    // Here at least one destination is connected and at least one is not, for example 2 of 3.
    return u"%1/%2 connected"_s.arg(connected).arg(total);
}

StreamControlPresentation presentStreamControl(const StreamControlInputs& in)
{
    StreamControlPresentation out;
    out.button = presentButton(in);
    // Decided before the early return below, so that the banner also appears when the broadcast is
    // not live.
    if (in.connectionStatus.kind == Kind::reconnecting) {
        out.banner = presentBanner(in);
    }
    out.showsLiveStatus = in.isStreaming;
    // When not live, the destination list stays empty and the summary row keeps its defaults.
    if (!in.isStreaming) {
        return out;
    }
    for (const StreamControlDestination& destination : in.destinations) {
        out.destinations.push_back(presentDestination(destination));
    }
    StreamStatusRow& status = out.status;
    status.dotColour = connectionStatusColour(in.connectionStatus);
    status.statusText = aggregateStatusText(in.destinations, in.connectionStatus);
    // This is the controller's own total, not a sum over the destination rows.
    status.listenerCount = QString::number(in.listenerCount);
    status.listenerAccessibleLabel = QString::number(in.listenerCount) + u" total listeners"_s;
    status.duration = in.formattedDuration;
    status.durationAccessibleLabel = u"Stream duration "_s + in.formattedDuration;
    return out;
}

// The action follows the state at the moment of the press, not the action stored in a presentation
// built earlier.
void pressBroadcastButton(broadcast::BroadcasterState& state)
{
    if (state.isStreaming()) {
        state.stopBroadcasting();
    } else {
        state.startBroadcasting();
    }
}

} // namespace zelvor::ui
