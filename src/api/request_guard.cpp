/*
 * Judges a request by its Host and Origin values alone: an Origin first loses its scheme, then
 * both are matched against the same loopback names and port form, and one mismatch refuses the
 * request.
 */
#include "api/request_guard.h"

#include <QByteArrayView>

namespace zelvor::api {

namespace {

bool isPort(QByteArrayView digits)
{
    // The empty case needs its own test, since all_of holds for an empty range; thus "localhost:"
    // is refused.
    if (digits.isEmpty() || digits.size() > 5) {
        return false;
    }
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// "127.0.0.1" or "localhost" (in any case), optionally followed by ":" and a port.
bool isLoopbackAuthority(QByteArrayView authority)
{
    const QByteArray lower = authority.toByteArray().toLower();
    for (const QByteArrayView host : {QByteArrayView("127.0.0.1"), QByteArrayView("localhost")}) {
        if (lower == host) {
            return true;
        }
        // The colon must follow the name directly, so "localhost.example" fails; the size test
        // keeps that index in range.
        if (lower.startsWith(host) && lower.size() > host.size() && lower[host.size()] == ':' &&
            isPort(QByteArrayView(lower).sliced(host.size() + 1))) {
            return true;
        }
    }
    return false;
}

bool isLoopbackOrigin(QByteArrayView origin)
{
    constexpr QByteArrayView kScheme = "http://";
    return origin.size() > kScheme.size() &&
           origin.first(kScheme.size()).compare(kScheme, Qt::CaseInsensitive) == 0 &&
           isLoopbackAuthority(origin.sliced(kScheme.size()));
}

} // namespace

bool comesFromThisComputer(const HttpRequest& request)
{
    for (const QByteArray& host : request.headerValues("host")) {
        if (!isLoopbackAuthority(host)) {
            return false;
        }
    }
    for (const QByteArray& origin : request.headerValues("origin")) {
        if (!isLoopbackOrigin(origin)) {
            return false;
        }
    }
    return true;
}

} // namespace zelvor::api
