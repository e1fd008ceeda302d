#pragma once

#include <QMetaObject>
#include <QObject>

#include <vector>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

/// Tells when the controller's destination list changes, or the name, enabled flag or
/// configuration of any destination in it. The controller itself tells of a new list and of
/// every change of a destination's connection, but the settings edit destinations in place, and
/// those edits only reach the destination's own signals.
///
/// Thread: main. The controller outlives the observer.
class DestinationListObserver final : public QObject
{
    Q_OBJECT
public:
    explicit DestinationListObserver(broadcast::BroadcasterState& state, QObject* parent = nullptr);

Q_SIGNALS:
    void changed();

private:
    /// Follows the destinations of the list as it stands.
    void watchDestinations();

    broadcast::BroadcasterState& m_state;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace zelvor::ui
