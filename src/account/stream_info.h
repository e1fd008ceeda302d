#pragma once

#include "common/expected.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace zelvor::account {

/// The hosted stream API's answer to a stream start. Every member is optional (absent or null
/// leaves the field absent), members are named exactly like the fields, and members the client
/// does not know are ignored. Only mountpoint, resolvedId() and resolvedPassword() are used;
/// the rest is carried as read.
///
/// Thread: any (a value), like the two answers below.
struct StreamInfo
{
    std::optional<QString> id;
    std::optional<QString> streamId;
    std::optional<QString> title;
    std::optional<QString> mountpoint;
    std::optional<QDateTime> createdAt;
    std::optional<QString> icecastUrl;
    std::optional<QString> sourcePassword; ///< the Icecast source password: a secret
    std::optional<QString> streamKey;      ///< the same, under its older name: a secret
    std::optional<QString> streamType;
    std::optional<QString> ingestUrl;
    std::optional<QString> status;
    std::optional<QString> description;
    std::optional<QString> genre;
    std::optional<std::int64_t> listeners;
    std::optional<std::int64_t> listenerPeak;

    /// streamId when present (even empty), else id, else the empty text.
    QString resolvedId() const;
    /// sourcePassword when present (even empty), else streamKey.
    std::optional<QString> resolvedPassword() const;

    /// Reads a JSON object; the error describes what does not fit.
    static common::Expected<StreamInfo, QString> fromJson(const QByteArray& json);
    /// The JSON object again, absent fields left out, dates without fractional seconds.
    QJsonObject toJson() const;

    friend bool operator==(const StreamInfo&, const StreamInfo&) = default;
};

/// The listener count of a stream: both members required.
struct ListenerCountResponse
{
    std::int64_t current = 0;
    std::int64_t peak = 0;

    static common::Expected<ListenerCountResponse, QString> fromJson(const QByteArray& json);
};

/// Whether a source feeds the stream.
struct SourceStatusResponse
{
    bool connected = false;
    std::optional<double> uptime;
    std::optional<QString> contentType;

    static common::Expected<SourceStatusResponse, QString> fromJson(const QByteArray& json);
};

/// An internet date-time of ISO 8601 ("2025-01-02T03:04:05Z", "2025-01-02T03:04:05.250+01:00"),
/// with or without fractional seconds; anything else fails with "Cannot parse date: <text>".
common::Expected<QDateTime, QString> parseAPIDate(const QString& text);

} // namespace zelvor::account
