#pragma once

// The Icecast source protocol as pure functions: the request a source sends, how the server's
// reply is read, the reconnection back-off and the metadata update request. The client
// (IcecastClient) does the I/O around them.

#include "model/stream_config.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace zelvor::streaming {

/// Station texts sent with the source request ("Ice-Name", "Ice-Description", "Ice-Genre").
struct IceMetadata
{
    QString name;
    QString description;
    QString genre;

    friend bool operator==(const IceMetadata&, const IceMetadata&) = default;
};

/// The mountpoint as the server names it: always with a leading "/" (the stored configuration is
/// never changed), without CR or LF.
QString normalizedMountpoint(const QString& mountpoint);

/// The source request: "PUT <mount> HTTP/1.1", then Host, Authorization, Content-Type,
/// User-Agent, "Ice-Public: 1", the Ice-* lines whose texts are set and not empty, and
/// "Expect: 100-continue", each line ended by CR LF, then an empty line. CR and LF are removed
/// from every value; the mountpoint gets its leading "/" and has spaces and other characters
/// that cannot stand in a request line percent-encoded.
QByteArray buildSourceRequest(const model::StreamConfig& config,
                              const std::optional<IceMetadata>& iceMetadata);

/// What the server's reply to the source request says.
struct SourceReply
{
    enum class Kind
    {
        incomplete,           ///< read on: the reply cannot be judged yet
        noData,               ///< the server closed without a byte
        accepted,             ///< 100 or 200: the stream is open
        authenticationFailed, ///< 401, or 403 that does not say the mount is in use
        mountInUse,           ///< 409, or 403 whose reply says the mount is in use
        unexpected,           ///< any other reply
    };

    Kind kind = Kind::incomplete;
    int statusCode = 0; ///< of the status line that decided; 0 when none was found
    /// The status line that decided, as text (UTF-8, else Latin-1) without control characters:
    /// all that is ever quoted of a reply, never its headers or body. Without a line end, the
    /// bytes received; empty while the line is still coming.
    QString statusLine;
    /// The client's error text for the refusals and unexpected replies; for an unexpected reply,
    /// "Unexpected response: " and the start of statusLine.
    QString errorMessage;
};

/// The most the client reads of the reply.
inline constexpr qsizetype kMaxReplyBytes = 4096;

/// Judges the bytes received so far. `isFinal` says no more will come: the server closed the
/// connection, or the client stopped waiting for the rest of a refusal. A reply is judged by the
/// status code after the first space of its first line; after a "100" the next status line, when
/// it is already there, decides instead. A 403 is read to its end (or until isFinal) to see
/// whether it says the mount is in use.
SourceReply readSourceReply(const QByteArray& received, bool isFinal);
/// The same, with the configuration's credentials masked in statusLine and errorMessage (see
/// withoutCredentials()) before either is cut; the reply is still judged on the bytes as they
/// were received.
SourceReply
readSourceReply(const QByteArray& received, bool isFinal, const model::StreamConfig& config);

/// The bytes with what a server can only have taken from the request masked: the Base64 text of
/// the Authorization value, "username:streamKey" as UTF-8, and the stream key alone when it has
/// 8 characters or more (a shorter key turns up by chance in any text, and masking it there would
/// garble the text and give the key away letter by letter). Each both as stored and without line
/// breaks, as the source request sends them. For whatever the client logs or shows of a server's
/// answer: a server, or a proxy on the way, may reflect the request it got, credentials included.
QByteArray withoutCredentials(QByteArray bytes, const model::StreamConfig& config);

inline constexpr int kMaxReconnectAttempts = 10;
inline constexpr std::chrono::seconds kMaxReconnectDelay{30};

/// The delay before reconnection attempt `attemptsSoFar + 1`: 1, 2, 4, 8, 16 and then 30
/// seconds; nothing once kMaxReconnectAttempts attempts have been made.
std::optional<std::chrono::seconds> reconnectDelay(int attemptsSoFar);

/// The server as a URL: http(s)://server:port, without a path. The address is stored as a socket
/// takes it, and a URL writes it otherwise: an IPv6 address in brackets, its zone (the interface
/// of a link-local address, fe80::1%eth0) after "%25" and percent-encoded, as RFC 6874 has it
/// (http://[fe80::1%25eth0]:8000). The stored address stays as it is. Empty when the address
/// makes no URL host.
QUrl serverUrl(const model::StreamConfig& config);

/// The title update: GET http(s)://server:port/admin/metadata?mount=…&mode=updinfo&song=…
/// &charset=UTF-8, every value percent-encoded as UTF-8. Empty when no valid URL results.
QUrl metadataUpdateUrl(const model::StreamConfig& config, const QString& title);

/// Whether the server's answer to a title update says it took the title. Icecast answers 200
/// also when it ignores the update (an Ogg mount "will not accept URL updates").
bool metadataUpdateSucceeded(int statusCode, const QByteArray& body);
/// The <message> of Icecast's answer, or the start of the body when it has none.
QString metadataReplyMessage(const QByteArray& body);

} // namespace zelvor::streaming
