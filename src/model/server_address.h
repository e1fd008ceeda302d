#pragma once

#include <QString>

namespace zelvor::model {

/// Whether a typed server address is a host name or an IP address and nothing else, as a socket
/// takes it: an IPv4 or IPv6 address (without brackets), or dot-separated labels of letters,
/// digits, "-" and "_" (an international name counts in its ASCII form), at most 253
/// characters. A scheme, user, port, path, space or empty text is refused: a broadcast would
/// look such a text up as a host name and retry "Host not found" for ever.
///
/// Thread: any.
bool isServerAddress(const QString& text);

} // namespace zelvor::model
