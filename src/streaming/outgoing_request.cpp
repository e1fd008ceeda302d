/*
 * Builds the request and hands it back by value; nothing is sent here.
 */
#include "streaming/outgoing_request.h"

#include "common/app_identity.h"

#include <QSslConfiguration>

namespace zelvor::streaming {

QNetworkRequest outgoingRequest(const QUrl& url,
                                RequestCredentials credentials,
                                std::chrono::milliseconds transferTimeout,
                                const QList<QSslCertificate>& extraCaCertificates)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", common::kUserAgent);
    request.setTransferTimeout(static_cast<int>(transferTimeout.count()));
    // The attribute on the request outranks the network access manager's own policy, so this rule
    // holds whichever manager sends it.
    if (credentials == RequestCredentials::carried) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::SameOriginRedirectPolicy);
    }
    if (!extraCaCertificates.isEmpty()) {
        // Starting from the default configuration keeps the authorities it already trusts, and
        // addCaCertificates() appends to them.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extraCaCertificates);
        request.setSslConfiguration(ssl);
    }
    return request;
}

} // namespace zelvor::streaming
