#pragma once

// Reading one HTTP/1.1 request of the control API: the framer collects what a connection
// delivers until the request is whole (or too large); the parser turns the whole request into
// method, path, head fields and JSON body. Both are pure, so every rule is tested without a
// socket, and neither ever reads past what it was given.

#include "api/api_response.h"
#include "api/http_request.h"
#include "common/expected.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace zelvor::api {

/// The most a request may hold, head and body together.
inline constexpr qsizetype kMaxRequestBytes = 65'536;

/// Collects the bytes of one request, however the connection splits them. The request is whole
/// at the end of its head when the head names no Content-Length (what arrived with the head is
/// the body), or once the body has reached its Content-Length; bytes after that (a second
/// request) are never looked at. A Content-Length that is not a count of bytes (a sign, a
/// letter, more than 18 digits, nothing), or two that disagree, make the request unreadable as
/// soon as its head is whole; the same length given twice is one length. A head may end with
/// CR LF CR LF or, from a sloppy client, with two bare line feeds.
///
/// Thread: any; one framer per connection.
class HttpRequestFramer
{
public:
    enum class State
    {
        incomplete,    ///< read on
        complete,      ///< request() is the whole request
        tooLarge,      ///< more than kMaxRequestBytes: answer 413 and close
        invalidLength, ///< its Content-Length cannot be trusted: answer 400 and close
    };

    /// Adds what the connection delivered; once the framer is no longer incomplete, bytes are
    /// ignored.
    State append(QByteArrayView bytes);
    /// The peer has sent all it will: whatever arrived is the request (a body cut short then
    /// reads as no body), unless a head cut short names a length that cannot be trusted.
    /// Nothing arrived at all: still incomplete, nothing to answer.
    State finish();

    State state() const { return m_state; }
    /// The request's bytes, up to the end of its body; empty until complete.
    QByteArray request() const;
    /// Bytes received so far.
    qsizetype receivedBytes() const { return m_bytes.size(); }

private:
    /// Looks for the end of the head from `searchFrom` on, then for the end of the body.
    void frame(qsizetype searchFrom);

    QByteArray m_bytes;
    State m_state = State::incomplete;
    std::optional<qsizetype> m_headEnd; // just past the blank line
    qsizetype m_requestEnd = 0;         // once the head is whole: where the request ends
};

/// Reads a whole request. Refused with 400: bytes that are not UTF-8 ("Invalid request
/// encoding"), a request line of fewer than two words ("Malformed request line"). The request
/// line's words are separated by runs of spaces; the third (the protocol) is not read. The body
/// is whatever follows the first CR LF CR LF, kept when it is a JSON object.
common::Expected<HttpRequest, ApiResponse> parseHttpRequest(QByteArrayView bytes);

/// The value of a Content-Length field: decimal digits only; none for anything else.
std::optional<qsizetype> parseContentLength(QByteArrayView value);

} // namespace zelvor::api
