#pragma once

// How the application makes its outgoing HTTP requests (the Icecast metadata update, the sign-in,
// the hosted stream API): one place for what they share, so that a new kind of request (an update
// check, a connection test) gets the same User-Agent, time-out, trust and redirect rule.

#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QUrl>

#include <chrono>

namespace zelvor::streaming {

/// Whether a request carries a secret: a password or token in its headers, or a code or token in
/// its body.
enum class RequestCredentials
{
    none,
    carried,
};

/// A request for url with the application's User-Agent, the transfer time-out (the request is
/// aborted when no data moves for that long) and, where extraCaCertificates is not empty, those
/// certificate authorities trusted besides the system's (a server with a private CA, the tests'
/// own CA).
///
/// A request that carries credentials follows redirects only within its own origin (scheme, host
/// and port): a redirect never hands the secret to another server. One that carries none follows
/// the network access manager's policy (Qt's default: any redirect but one from https to http).
/// The caller adds the credentials and any further headers.
///
/// Thread: any.
QNetworkRequest outgoingRequest(const QUrl& url,
                                RequestCredentials credentials,
                                std::chrono::milliseconds transferTimeout,
                                const QList<QSslCertificate>& extraCaCertificates);

} // namespace zelvor::streaming
