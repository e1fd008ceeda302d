#pragma once

#include "common/expected.h"

#include <QByteArray>
#include <QString>

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvor::desktop {

/// One record of the version feed: the version the maker currently offers, with its notes and
/// download address. The feed is one JSON object whose members are named exactly like the fields
/// (case-sensitive, in any order, others ignored); every field is a JSON string, and all but
/// minimumVersion are required.
///
/// Thread: any (a value).
struct VersionInfo
{
    /// Dot-separated decimal numbers ("1.4.2"): compared with the installed version, shown to
    /// the user and stored when the user skips it.
    QString version;
    /// Kept as read; neither shown nor compared.
    QString build;
    /// Plain text for the user, as received.
    QString releaseNotes;
    /// Where the new version is downloaded: opened in the browser only when it is https.
    QString downloadURL;
    /// Free text; kept as read.
    QString releaseDate;
    /// The lowest version that may go on running: below it the update is mandatory. Absent when
    /// the member is absent or null; an empty text counts as absent.
    std::optional<QString> minimumVersion;

    /// Reads the feed's body; the error says what does not fit (not JSON, not an object, a
    /// required member missing, a member that is not a string).
    static common::Expected<VersionInfo, QString> fromJson(const QByteArray& json);

    friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

/// The numbers of a version text: split at every "." with empty pieces dropped, each piece read
/// as a base-10 64-bit integer with at most one leading "+" or "-". A piece that does not read
/// that way ("2-beta", "rel2", " 3", a value out of range) is dropped, and those after it move up.
/// So "1.2-beta" gives 1, "2.a.1" gives 2 and 1, and "" gives nothing.
std::vector<std::int64_t> versionComponents(const QString& version);

/// Compares two version texts number by number, a missing number counting as 0: "1.2" equals
/// "1.2.0", "1.10" is newer than "1.9". less means first is older than second.
std::strong_ordering compareVersions(const QString& first, const QString& second);

} // namespace zelvor::desktop
