#pragma once

#include <QString>

#include <optional>

namespace zelvor::model {

/// A typed server address without the white space around it, which a paste or a slip of the
/// keyboard leaves and no host name holds. Every place an address is typed (the settings, the
/// setup wizard, the connection test, the local API) checks and stores this text.
///
/// Thread: any.
QString trimmedServerAddress(const QString& typed);

/// Why a text is not a server address (see isServerAddress), worded for whoever typed it: the
/// first fault found of an empty text, a space or an invisible or control character inside, a
/// scheme, a user, a port, a path, brackets, a character no host name holds, a name too long,
/// labels that make no name, numbers that make no IPv4 address as they read (zeros in front, a
/// number alone, hexadecimal, fewer than four, or another form such as "0b" binary or a "+",
/// named in its plain form), an IPv6 address written in a form only Qt reads ("::0x1", named in
/// its plain form), a text with ":" that is no IPv6 address, or an IPv6 zone that names no
/// interface as the system writes it (empty, a port, path or brackets after it, a URL's "%25"
/// spelling, a number too large or not in plain digits, a name no interface has). None when the
/// text is an address. The settings, the setup wizard, the connection test and the local API
/// give this same reason for the same (trimmed) text.
///
/// Thread: any.
std::optional<QString> serverAddressReason(const QString& text);

/// Whether a server address is a host name or an IP address and nothing else, and reaches the
/// address it reads as: an IPv4 address as four decimal numbers from 0 to 255 without zeros in
/// front (a socket reads "010" as octal 8 and "8000" as 0.0.31.64), an IPv6 address without
/// brackets, its zone if any as the system names the interface (a name of at most 15 characters
/// or a decimal index). Wherever Qt's address parser, which a socket connects by, reads the text
/// as an address, the system's strict parser (inet_pton) reads the same one: Qt also reads
/// "127.0.0.0b1000" and "::ffff:127.0.0.+010" as 127.0.0.8. Otherwise the text is dot-separated
/// labels of letters, digits, "-" and "_" (an international name counts in its ASCII form), at
/// most 253 characters besides a root dot at the end, the last label not digits only (such a
/// text is an IPv4 address or nothing). A scheme, user, port, path, space or empty text is refused:
/// a broadcast would look such a text up as a host name and retry "Host not found" for ever. Spaces
/// around a name are refused too: callers trim the typed text first (trimmedServerAddress). A
/// connection is never made to an address refused here, whenever it was stored.
///
/// Thread: any.
bool isServerAddress(const QString& text);

} // namespace zelvor::model
