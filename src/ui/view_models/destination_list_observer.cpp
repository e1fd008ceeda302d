/*
 * Merges the state's list signal and three signals of each listed destination into one changed().
 * The per-destination connections are rebuilt whenever the list changes.
 */
#include "ui/view_models/destination_list_observer.h"

#include "broadcast/broadcaster_state.h"

namespace zelvor::ui {

DestinationListObserver::DestinationListObserver(broadcast::BroadcasterState& state,
                                                 QObject* parent)
    : QObject(parent), m_state(state)
{
    // The new destinations are watched before changed() goes out, so an edit made by a listener is
    // already noticed.
    connect(&m_state, &broadcast::BroadcasterState::destinationsChanged, this, [this] {
        watchDestinations();
        Q_EMIT changed();
    });
    watchDestinations();
}

void DestinationListObserver::watchDestinations()
{
    // A destination that stays in the list would otherwise be connected twice and emit changed()
    // twice per edit.
    for (const QMetaObject::Connection& connection : m_connections) {
        disconnect(connection);
    }
    m_connections.clear();
    using model::ServerDestination;
    for (const auto& destination : m_state.destinations()) {
        for (auto signal : {&ServerDestination::nameChanged,
                            &ServerDestination::isEnabledChanged,
                            &ServerDestination::configChanged}) {
            m_connections.push_back(
                connect(destination.get(), signal, this, &DestinationListObserver::changed));
        }
    }
}

} // namespace zelvor::ui
