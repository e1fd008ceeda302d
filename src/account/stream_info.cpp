/*
 * Reads the stream API's JSON answers into value types and writes StreamInfo back as JSON. Each
 * fromJson() gets the top-level object from objectOf(), lets a Reader copy the members it knows
 * into optionals, and looks at the Reader's failure once at the end, so one misfit refuses the
 * whole answer. Members with other names are ignored.
 */
#include "account/stream_info.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace zelvor::account {

using common::Expected;
using common::Unexpected;
using namespace Qt::StringLiterals;

namespace {

// Tells apart text that does not parse, reported with its offset, and valid JSON of another shape:
// "[]" parses but is refused as not an object.
Expected<QJsonObject, QString> objectOf(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        return Unexpected(
            u"The answer is not valid JSON (%1 at offset %2)."_s.arg(error.errorString())
                .arg(error.offset));
    }
    if (!document.isObject()) {
        return Unexpected(u"The answer is not a JSON object."_s);
    }
    return document.object();
}

/// Reads optional members of one object, remembering the first that does not fit.
class Reader
{
public:
    // Keeps a reference, so the object has to outlive the Reader.
    explicit Reader(const QJsonObject& object) : m_object(object) {}

    void text(const char* name, std::optional<QString>& field)
    {
        // An absent member leaves the field as it was and is no failure; require() is what makes a
        // member mandatory.
        const QJsonValue value = present(name);
        if (value.isUndefined()) {
            return;
        }
        if (!value.isString()) {
            fail(u"\"%1\" is not text."_s.arg(QLatin1String(name)));
            return;
        }
        field = value.toString();
    }

    void integer(const char* name, std::optional<std::int64_t>& field)
    {
        const QJsonValue value = present(name);
        if (value.isUndefined()) {
            return;
        }
        // JSON numbers are doubles here: only whole ones within the exact range are integers.
        const double number = value.toDouble();
        if (!value.isDouble() || std::trunc(number) != number || std::fabs(number) > 9.007e15) {
            fail(u"\"%1\" is not an integer."_s.arg(QLatin1String(name)));
            return;
        }
        field = static_cast<std::int64_t>(number);
    }

    void number(const char* name, std::optional<double>& field)
    {
        const QJsonValue value = present(name);
        if (value.isUndefined()) {
            return;
        }
        if (!value.isDouble()) {
            fail(u"\"%1\" is not a number."_s.arg(QLatin1String(name)));
            return;
        }
        field = value.toDouble();
    }

    void boolean(const char* name, std::optional<bool>& field)
    {
        const QJsonValue value = present(name);
        if (value.isUndefined()) {
            return;
        }
        if (!value.isBool()) {
            fail(u"\"%1\" is not a Boolean."_s.arg(QLatin1String(name)));
            return;
        }
        field = value.toBool();
    }

    void date(const char* name, std::optional<QDateTime>& field)
    {
        std::optional<QString> text;
        // Needs this->, since the local variable hides the method. A member that is not text has
        // recorded its failure there and leaves the local empty, so the return below covers that
        // case as well as absence.
        this->text(name, text);
        if (!text) {
            return;
        }
        auto parsed = parseAPIDate(*text);
        if (!parsed) {
            fail(parsed.error());
            return;
        }
        field = *parsed;
    }

    // Called after the member was read. If the member was there with the wrong type, the field is
    // empty too, but the earlier message stays: "current" given as text is reported as not an
    // integer, not as missing.
    template <typename T>
    void require(const char* name, const std::optional<T>& field)
    {
        if (!field) {
            fail(u"\"%1\" is missing."_s.arg(QLatin1String(name)));
        }
    }

    const std::optional<QString>& failure() const { return m_failure; }

private:
    /// The member's value; undefined when it is absent or null.
    QJsonValue present(const char* name) const
    {
        // value() answers undefined for an absent member; turning null into the same makes
        // {"title": null} read like {}.
        const QJsonValue value = m_object.value(QLatin1String(name));
        return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
    }

    void fail(const QString& message)
    {
        // Only the first failure is kept, so the order of the reads decides which one the caller
        // sees.
        if (!m_failure) {
            m_failure = message;
        }
    }

    const QJsonObject& m_object;
    std::optional<QString> m_failure;
};

} // namespace

Expected<QDateTime, QString> parseAPIDate(const QString& text)
{
    // Qt's own ISO parser is lenient (a bare date, missing seconds, a space for "T"); the
    // internet date-time form is checked first.
    static const QRegularExpression form(
        u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"_s);
    // The pattern checks digits and separators, not ranges: a month of 13 fits it and is refused
    // by isValid() below. A time without "Z" or an offset does not fit, so no accepted date
    // depends on the local time zone.
    if (form.match(text).hasMatch()) {
        const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (parsed.isValid()) {
            return parsed;
        }
    }
    return Unexpected(u"Cannot parse date: "_s + text);
}

QString StreamInfo::resolvedId() const
{
    // A streamId that is present wins even when it is empty. With neither member the result is an
    // empty string, which StreamAPIClient::isValidStreamId() refuses.
    if (streamId) {
        return *streamId;
    }
    return id.value_or(QString());
}

std::optional<QString> StreamInfo::resolvedPassword() const
{
    // sourcePassword comes first and streamKey is the fallback; with neither there is nothing, not
    // an empty text.
    return sourcePassword ? sourcePassword : streamKey;
}

Expected<StreamInfo, QString> StreamInfo::fromJson(const QByteArray& json)
{
    const auto object = objectOf(json);
    if (!object) {
        return Unexpected(object.error());
    }
    StreamInfo info;
    Reader reader(*object);
    // No member is required: "{}" gives a StreamInfo with nothing set, and it is left to the
    // caller to see what is there.
    reader.text("id", info.id);
    reader.text("streamId", info.streamId);
    reader.text("title", info.title);
    reader.text("mountpoint", info.mountpoint);
    reader.date("createdAt", info.createdAt);
    reader.text("icecastUrl", info.icecastUrl);
    reader.text("sourcePassword", info.sourcePassword);
    reader.text("streamKey", info.streamKey);
    reader.text("streamType", info.streamType);
    reader.text("ingestUrl", info.ingestUrl);
    reader.text("status", info.status);
    reader.text("description", info.description);
    reader.text("genre", info.genre);
    reader.integer("listeners", info.listeners);
    reader.integer("listenerPeak", info.listenerPeak);
    if (reader.failure()) {
        return Unexpected(*reader.failure());
    }
    return info;
}

QJsonObject StreamInfo::toJson() const
{
    QJsonObject object;
    // An unset field is left out, not written as null; fromJson() reads both the same way.
    const auto put = [&object](const char* name, const auto& field) {
        if (field) {
            object.insert(QLatin1String(name), QJsonValue(*field));
        }
    };
    put("id", id);
    put("streamId", streamId);
    put("title", title);
    put("mountpoint", mountpoint);
    if (createdAt) {
        // Written in UTC and without fractions of a second: a time of 10:00:00.250+02:00 becomes
        // 08:00:00Z, which parseAPIDate() accepts but which has lost the 250 ms.
        object.insert(u"createdAt"_s, createdAt->toUTC().toString(Qt::ISODate));
    }
    put("icecastUrl", icecastUrl);
    put("sourcePassword", sourcePassword);
    put("streamKey", streamKey);
    put("streamType", streamType);
    put("ingestUrl", ingestUrl);
    put("status", status);
    put("description", description);
    put("genre", genre);
    if (listeners) {
        // Not done through put(): where std::int64_t is long, QJsonValue has no exact constructor
        // for it and the conversion would be ambiguous, so it is cast to qint64.
        object.insert(u"listeners"_s, static_cast<qint64>(*listeners));
    }
    if (listenerPeak) {
        object.insert(u"listenerPeak"_s, static_cast<qint64>(*listenerPeak));
    }
    return object;
}

Expected<ListenerCountResponse, QString> ListenerCountResponse::fromJson(const QByteArray& json)
{
    const auto object = objectOf(json);
    if (!object) {
        return Unexpected(object.error());
    }
    std::optional<std::int64_t> current;
    std::optional<std::int64_t> peak;
    Reader reader(*object);
    reader.integer("current", current);
    reader.integer("peak", peak);
    // Comes after both reads, so a wrong type is reported ahead of a missing member.
    reader.require("current", current);
    reader.require("peak", peak);
    if (reader.failure()) {
        return Unexpected(*reader.failure());
    }
    // Both optionals hold a value here, since require() records a failure for an empty one and the
    // check above returns.
    return ListenerCountResponse{*current, *peak};
}

Expected<SourceStatusResponse, QString> SourceStatusResponse::fromJson(const QByteArray& json)
{
    const auto object = objectOf(json);
    if (!object) {
        return Unexpected(object.error());
    }
    // Read into an optional first, because the plain bool in the response could not tell a missing
    // "connected" from false. The uptime and content type may stay absent.
    std::optional<bool> connected;
    SourceStatusResponse response;
    Reader reader(*object);
    reader.boolean("connected", connected);
    reader.number("uptime", response.uptime);
    reader.text("contentType", response.contentType);
    reader.require("connected", connected);
    if (reader.failure()) {
        return Unexpected(*reader.failure());
    }
    response.connected = *connected;
    return response;
}

} // namespace zelvor::account
