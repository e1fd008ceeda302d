#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace zelvor::test {

/// One blocking HTTP/1.0 GET; the reply's body, or nothing when no complete 200 reply came.
std::optional<QByteArray> httpGet(const QString& host, std::uint16_t port, const QByteArray& path);

/// An icecast2 server's public status entry of a mount (status-json.xsl, no credentials needed).
std::optional<QJsonObject>
mountStatus(const QString& host, std::uint16_t port, const QString& mount);

/// Polls the mount's status, a bounded while, until `done` holds for it; the last entry seen.
std::optional<QJsonObject> waitForMountStatus(const QString& host,
                                              std::uint16_t port,
                                              const QString& mount,
                                              const std::function<bool(const QJsonObject&)>& done);

} // namespace zelvor::test
