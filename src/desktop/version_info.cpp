/*
 * Reads a version record from feed JSON and puts dotted version texts in order. fromJson() stops
 * at the first member that does not fit and answers a sentence about it, so a caller gets a
 * complete record or an error, never half of one. compareVersions() works on the number lists of
 * versionComponents(), which leaves the reading of each piece to readComponent(). No state is kept
 * between calls.
 */
#include "desktop/version_info.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>

namespace zelvor::desktop {

using common::Unexpected;
using namespace Qt::StringLiterals;

namespace {

/// A whole piece of a version text as a number: an optional sign, then ASCII digits only.
std::optional<std::int64_t> readComponent(const QString& piece)
{
    qsizetype digitsFrom = 0;
    if (piece.startsWith(u'+') || piece.startsWith(u'-')) {
        digitsFrom = 1;
    }
    // Refuses an empty piece and a lone sign alike.
    if (piece.size() == digitsFrom) {
        return std::nullopt;
    }
    // toLongLong() would ignore whitespace around the number, so " 3" has to be refused here.
    for (qsizetype i = digitsFrom; i < piece.size(); ++i) {
        const QChar c = piece.at(i);
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qlonglong value = piece.toLongLong(&ok, 10); // false when out of range
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

} // namespace

common::Expected<VersionInfo, QString> VersionInfo::fromJson(const QByteArray& json)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return Unexpected(u"The feed is not valid JSON: %1."_s.arg(parseError.errorString()));
    }
    if (!document.isObject()) {
        return Unexpected(u"The feed is not a JSON object."_s);
    }
    const QJsonObject object = document.object();

    VersionInfo info;
    // The pointers lead into info, so the loop below fills it directly. The order of the rows
    // decides which of several missing members is reported.
    const std::pair<QString, QString*> required[] = {
        {u"version"_s, &info.version},
        {u"build"_s, &info.build},
        {u"releaseNotes"_s, &info.releaseNotes},
        {u"downloadURL"_s, &info.downloadURL},
        {u"releaseDate"_s, &info.releaseDate},
    };
    for (const auto& [key, field] : required) {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull()) {
            return Unexpected(u"The feed has no \"%1\"."_s.arg(key));
        }
        if (!value.isString()) {
            return Unexpected(u"The feed's \"%1\" is not a string."_s.arg(key));
        }
        *field = value.toString();
    }
    // An absent or null member leaves the optional empty, while an empty string is stored as a
    // value.
    const QJsonValue minimum = object.value(u"minimumVersion"_s);
    if (minimum.isString()) {
        info.minimumVersion = minimum.toString();
    } else if (!minimum.isUndefined() && !minimum.isNull()) {
        return Unexpected(u"The feed's \"minimumVersion\" is not a string."_s);
    }
    return info;
}

std::vector<std::int64_t> versionComponents(const QString& version)
{
    std::vector<std::int64_t> components;
    for (const QString& piece : version.split(u'.', Qt::SkipEmptyParts)) {
        if (const std::optional<std::int64_t> number = readComponent(piece)) {
            components.push_back(*number);
        }
    }
    return components;
}

std::strong_ordering compareVersions(const QString& first, const QString& second)
{
    const std::vector<std::int64_t> a = versionComponents(first);
    const std::vector<std::int64_t> b = versionComponents(second);
    // The longer list sets the number of rounds: "1.2" against "1.2.1" gives 0 against 1 in the
    // third, hence less. Dropped pieces count as missing, so "1.2-beta" equals "1.0".
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::int64_t left = i < a.size() ? a[i] : 0;
        const std::int64_t right = i < b.size() ? b[i] : 0;
        if (left != right) {
            return left <=> right;
        }
    }
    return std::strong_ordering::equal;
}

} // namespace zelvor::desktop
