#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace zelvor::model {

/// What the system captures: all system audio, one application, a composite of several
/// applications, or an audio file.
///
/// Equality: two file sources are equal when their URLs are; a file source never equals another
/// kind; a composite equals a composite with the same component ids in the same order; any other
/// two sources are equal when their ids and system-wide flags are. Names, application ids and
/// process ids never take part. Hashing follows the same rule, so equal sources hash equally.
///
/// Thread: any (a value without shared state).
struct AudioSource
{
    /// The id of every file source: all 32 bits set. No application or composite has it.
    static constexpr std::uint32_t kFileSourceId = 0xFFFFFFFFu;

    std::uint32_t id =
        0; ///< 0 for system-wide; the application's id; a 31-bit hash for a composite
    QString name;
    std::optional<QString> bundleIdentifier; ///< the application's id, when it has one
    bool isSystemWide = false;
    std::optional<std::int32_t> pid; ///< for a composite: its first component's process id
    bool isComposite = false;
    QList<std::int32_t> componentPIDs; ///< process ids of a composite's components that have one
    QList<std::uint32_t> componentProcessObjectIDs; ///< the ids of a composite's components
    std::optional<QUrl> fileURL;

    /// All system audio: id 0, "All System Audio".
    static const AudioSource& systemWide();
    /// The source of one audio file, named after the file.
    static AudioSource file(const QUrl& url);
    /// The composite of the given sources, in the given order, taken as they are (no checks, no
    /// de-duplication; an empty list gives a composite without components). Its id is a hash of
    /// the component ids with the top bit clear: equal lists give equal ids within one run; it
    /// is never stored.
    static AudioSource composite(const QString& name, const QList<AudioSource>& sources);
    /// The file name extensions a file source accepts.
    static const QSet<QString>& supportedExtensions();

    bool isFileSource() const { return fileURL.has_value(); }
    /// The source belongs to our own product family (its application id has our family prefix).
    bool isZelvorApp() const;

    friend bool operator==(const AudioSource& left, const AudioSource& right);
};

std::size_t qHash(const AudioSource& source, std::size_t seed = 0) noexcept;

/// The settings key of the selected source's text.
inline constexpr char kSelectedSourceKey[] = "com.zelvor.broadcaster.selectedSource";

/// The text that keeps the selected source between runs: "system-wide" for no selection, the
/// system-wide source and any source without an application id (so every composite); "file:"
/// and the URL for a file source; otherwise the application id.
QString storedSelectionText(const std::optional<AudioSource>& selection);

/// Turns a stored selection text back into a source: "file:" texts whose file exists give that
/// file source; other texts give the first available source with exactly that application id;
/// everything else gives the system-wide source. `fileExists` is asked whether a file is at a
/// path; without it the file system is asked.
AudioSource restoreSelection(const std::optional<QString>& text,
                             const QList<AudioSource>& availableSources,
                             const std::function<bool(const QString& path)>& fileExists = {});

} // namespace zelvor::model

template <>
struct std::hash<zelvor::model::AudioSource>
{
    std::size_t operator()(const zelvor::model::AudioSource& source) const noexcept
    {
        return zelvor::model::qHash(source);
    }
};
