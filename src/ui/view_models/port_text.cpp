/*
 * Parses a port by hand, one character at a time, returning the default at the first thing that
 * does not fit.
 */
#include "ui/view_models/port_text.h"

namespace zelvor::ui {

std::uint16_t portFromText(const QString& text)
{
    qsizetype at = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        at = 1;
    }
    // Covers both the empty text and a sign on its own.
    if (at == text.size()) {
        return kDefaultPortFromText;
    }
    std::uint32_t value = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text.at(at).unicode();
        if (c < u'0' || c > u'9') {
            return kDefaultPortFromText;
        }
        value = value * 10 + (c - u'0');
        // Checked after each digit, so value never exceeds 655359 and cannot overflow.
        if (value > 65535) {
            return kDefaultPortFromText;
        }
    }
    if (negative && value != 0) {
        return kDefaultPortFromText;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace zelvor::ui
