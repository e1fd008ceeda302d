/*
 * Maps an optional interface type to a symbol name, with one fallback for everything that has no
 * symbol of its own.
 */
#include "ui/view_models/network_symbol.h"

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using streaming::InterfaceType;

QString networkInterfaceSymbol(std::optional<InterfaceType> type)
{
    if (!type) {
        return u"network"_s;
    }
    switch (*type) {
    case InterfaceType::wifi:
        return u"wifi"_s;
    case InterfaceType::cellular:
        return u"antenna.radiowaves.left.and.right"_s;
    case InterfaceType::wiredEthernet:
        return u"cable.connector"_s;
    // Listed instead of a default label, so compilers can warn about an unhandled new type.
    case InterfaceType::loopback:
    case InterfaceType::other:
        break;
    }
    return u"network"_s;
}

} // namespace zelvor::ui
