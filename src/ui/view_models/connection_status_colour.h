#pragma once

#include "model/connection_status.h"
#include "ui/view_models/theme_color.h"

namespace zelvor::ui {

/// The colour of a connection status wherever a dot shows one: connected green, connecting and
/// reconnecting yellow, error red, disconnected grey.
ThemeColor connectionStatusColour(const model::ConnectionStatus& status);

} // namespace zelvor::ui
