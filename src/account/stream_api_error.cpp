/*
 * Builds one error value per kind of failure and turns it into text. Each factory fills only the
 * fields its kind uses and leaves the others at 0 or empty, so that two errors of the same kind
 * and data compare equal.
 */
#include "account/stream_api_error.h"

namespace zelvor::account {

using namespace Qt::StringLiterals;

StreamAPIError StreamAPIError::httpError(int status)
{
    return StreamAPIError{Kind::httpError, status, {}};
}

StreamAPIError StreamAPIError::invalidResponse()
{
    return StreamAPIError{Kind::invalidResponse, 0, {}};
}

StreamAPIError StreamAPIError::unauthorized()
{
    // The status is fixed at 401, although description() does not show it for this kind.
    return StreamAPIError{Kind::unauthorized, 401, {}};
}

StreamAPIError StreamAPIError::transport(const QString& description)
{
    return StreamAPIError{Kind::transport, 0, description};
}

StreamAPIError StreamAPIError::decoding(const QString& description)
{
    return StreamAPIError{Kind::decoding, 0, description};
}

StreamAPIError StreamAPIError::untrustedAddress()
{
    return StreamAPIError{Kind::untrustedAddress, 0, {}};
}

StreamAPIError StreamAPIError::invalidStreamId()
{
    return StreamAPIError{Kind::invalidStreamId, 0, {}};
}

QString StreamAPIError::description() const
{
    // A new Kind needs a case here, or its text is empty.
    switch (kind) {
    case Kind::httpError:
        return u"Stream API error (HTTP %1)"_s.arg(status);
    case Kind::invalidResponse:
        return u"Invalid response from Stream API"_s;
    case Kind::unauthorized:
        return u"Not authorized. Please sign in."_s;
    // The detail is shown as it was passed in, such as the parser's message from a fromJson().
    case Kind::transport:
    case Kind::decoding:
        return detail;
    case Kind::untrustedAddress:
        return u"The sign-in is only sent over https to the hosted service's own address"_s;
    case Kind::invalidStreamId:
        return u"Invalid stream id from Stream API"_s;
    }
    return {};
}

} // namespace zelvor::account
