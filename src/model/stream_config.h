#pragma once

#include "common/expected.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace zelvor::common {
class SettingsStore;
}

namespace zelvor::model {

/// Why a stored stream configuration could not be read back.
struct StreamConfigDecodeError
{
    enum class Reason
    {
        notJson,      ///< the bytes are not a JSON object
        missingKey,   ///< one of the eleven keys is absent
        wrongType,    ///< a value has the wrong JSON type (or is not a whole number)
        outOfRange,   ///< the port is outside 0 to 65535, or the bitrate outside 64 bits
        unknownValue, ///< the content type is none of the three MIME texts
    };

    Reason reason = Reason::notJson;
    QString key; ///< the key at fault; empty for notJson

    QString description() const;
    friend bool operator==(const StreamConfigDecodeError&,
                           const StreamConfigDecodeError&) = default;
};

/// The connection and encoding settings of one streaming destination: which Icecast server and
/// mountpoint it streams to, how it logs in, which codec and bitrate it uses, whether the
/// connection uses TLS and, for a destination of the hosted service, the base address of its
/// stream API. A value: copies are independent, and two values are equal when all eleven fields
/// are. Nothing here validates the fields; the editors check what they accept.
///
/// Thread: any (a value without shared state).
struct StreamConfig
{
    /// The codec of a stream; its raw value is the MIME type sent to the server and stored.
    enum class ContentType
    {
        opus,
        mp3,
        aac,
    };

    /// The named bitrates offered when a destination is edited.
    enum class QualityPreset
    {
        low,
        medium,
        high,
        lossless,
        custom,
    };

    QString serverURL;         ///< host name or address, as entered
    std::uint16_t port = 8080; ///< TCP port of the Icecast server
    QString mountpoint = QStringLiteral("/live");
    QString username = QStringLiteral("source");
    QString streamKey; ///< the source password: a secret
    ContentType contentType = ContentType::opus;
    std::int64_t bitrate = 128000; ///< bits per second
    bool keepInMenuBar = true;
    QString apiBaseURL; ///< empty for a plain Icecast destination
    bool useTLS = false;
    bool normalizeLoudness = false;

    /// "Basic " and the Base64 of the UTF-8 bytes of username, ":" and streamKey: the
    /// Authorization value of the source request, the metadata update and connection tests.
    QString authorizationHeader() const;
    /// For display: scheme, "://", server, ":", port, then the mountpoint exactly as stored.
    QString connectionURL() const;
    /// The bitrate in whole kilobits (truncated) and " kbps".
    QString bitrateDisplayString() const;

    /// Every preset but custom switches to Opus at the preset's bitrate; custom changes nothing.
    void applyPreset(QualityPreset preset);

    /// The JSON object of the eleven fields by name (the content type as its MIME text).
    QJsonObject toJson() const;
    /// Reads the JSON object back. Every one of the eleven keys must be present with the right
    /// type; no field falls back to its default. Further keys are ignored.
    static common::Expected<StreamConfig, StreamConfigDecodeError>
    fromJson(const QJsonObject& json);
    /// The same, from JSON text.
    static common::Expected<StreamConfig, StreamConfigDecodeError> fromJson(const QByteArray& json);

    /// The single configuration an older version stored under
    /// "com.zelvor.broadcaster.streamConfig", or the defaults when there is none or it does not
    /// decode. Read only to migrate it into the destination list.
    static StreamConfig load(const common::SettingsStore& settings);

    friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

/// The settings key of the single configuration stored by older versions.
inline constexpr char kLegacyStreamConfigKey[] = "com.zelvor.broadcaster.streamConfig";

// StreamConfig::ContentType
QList<StreamConfig::ContentType> allContentTypes();
/// "audio/ogg", "audio/mpeg" or "audio/aac": the MIME type, the stored form and the identity.
QString rawValue(StreamConfig::ContentType type);
/// The content type whose raw value is exactly the text (case-sensitive), if any.
std::optional<StreamConfig::ContentType> contentTypeFromRawValue(const QString& raw);
QString displayName(StreamConfig::ContentType type);
QString fileExtension(StreamConfig::ContentType type);

// StreamConfig::QualityPreset
QList<StreamConfig::QualityPreset> allQualityPresets();
QString rawValue(StreamConfig::QualityPreset preset);
std::optional<StreamConfig::QualityPreset> qualityPresetFromRawValue(const QString& raw);
QString displayName(StreamConfig::QualityPreset preset);
std::int64_t bitrate(StreamConfig::QualityPreset preset);
QString description(StreamConfig::QualityPreset preset);

} // namespace zelvor::model
