#pragma once

#include "streaming/network_path_source.h"

#include <QString>

#include <optional>

namespace zelvor::ui {

/// The symbol that stands for the network's interface type wherever a view shows it (status bar,
/// stream-health panel): "wifi", "antenna.radiowaves.left.and.right" for cellular,
/// "cable.connector" for wired Ethernet, and "network" for any other type or no interface. It
/// looks at the type only, not at whether the path is usable.
QString networkInterfaceSymbol(std::optional<streaming::InterfaceType> type);

} // namespace zelvor::ui
