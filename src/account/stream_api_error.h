#pragma once

#include <QString>

namespace zelvor::account {

/// Why a call of the hosted stream API failed. The API's own failures (a refused status, an
/// answer that is not HTTP, a refused sign-in) come with the service's texts; transport and
/// decoding failures carry their own description; the client's own refusals (an address the
/// access token may not go to, a stream id that is not one path segment) say so before anything
/// is sent.
///
/// Thread: any (a value).
struct StreamAPIError
{
    enum class Kind
    {
        httpError,        ///< a status outside 200 to 299 (401 excepted)
        invalidResponse,  ///< the answer is not an HTTP response
        unauthorized,     ///< the service refused the access token (401)
        transport,        ///< no answer: network, TLS or time-out
        decoding,         ///< the answer's body does not hold what the call expects
        untrustedAddress, ///< the access token may not go to this address
        invalidStreamId,  ///< the stream id is not one path segment
    };

    Kind kind = Kind::invalidResponse;
    int status = 0; ///< httpError: the status
    QString detail; ///< transport, decoding: the description

    static StreamAPIError httpError(int status);
    static StreamAPIError invalidResponse();
    static StreamAPIError unauthorized();
    static StreamAPIError transport(const QString& description);
    static StreamAPIError decoding(const QString& description);
    static StreamAPIError untrustedAddress();
    static StreamAPIError invalidStreamId();

    /// The text shown to the user.
    QString description() const;

    friend bool operator==(const StreamAPIError&, const StreamAPIError&) = default;
};

} // namespace zelvor::account
