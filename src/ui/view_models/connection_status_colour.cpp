/*
 * Picks the theme colour for a status dot by its kind alone.
 */
#include "ui/view_models/connection_status_colour.h"

namespace zelvor::ui {

ThemeColor connectionStatusColour(const model::ConnectionStatus& status)
{
    using Kind = model::ConnectionStatus::Kind;
    // With no default label, a compiler that checks enum switches can point out a kind added
    // later.
    switch (status.kind) {
    case Kind::connected:
        return ThemeColor::green;
    case Kind::connecting:
    case Kind::reconnecting:
        return ThemeColor::yellow;
    case Kind::error:
        return ThemeColor::red;
    case Kind::disconnected:
        break;
    }
    return ThemeColor::grey;
}

} // namespace zelvor::ui
