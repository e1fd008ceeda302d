/*
 * Builds the kinds of audio source, compares and hashes them, and converts the selected one to and
 * from its stored text. The factories set the fields that mark a kind, and equality and hashing
 * test those marks in the same order: file, composite, then everything else. storedSelectionText
 * and restoreSelection are a pair, so a change to the text one writes must be matched in what the
 * other reads.
 */
#include "model/audio_source.h"

#include "common/app_identity.h"

#include <QFileInfo>
#include <QHashFunctions>

namespace zelvor::model {

using namespace Qt::StringLiterals;

namespace {

const QString kSystemWideText = u"system-wide"_s;
// Part of the stored text: with another prefix, file selections saved earlier would no longer be
// recognised and would fall back to system-wide audio.
const QString kFilePrefix = u"file:"_s;

// Composite ids keep the top bit clear, so they never collide with the file id.
constexpr std::uint32_t kCompositeIdMask = 0x7FFFFFFFu;

} // namespace

const AudioSource& AudioSource::systemWide()
{
    static const AudioSource source = [] {
        AudioSource systemWide;
        systemWide.id = 0;
        systemWide.name = u"All System Audio"_s;
        systemWide.isSystemWide = true;
        return systemWide;
    }();
    return source;
}

AudioSource AudioSource::file(const QUrl& url)
{
    AudioSource source;
    source.id = kFileSourceId;
    source.name = url.fileName();
    source.fileURL = url;
    return source;
}

AudioSource AudioSource::composite(const QString& name, const QList<AudioSource>& sources)
{
    AudioSource source;
    source.name = name;
    source.isComposite = true;
    for (const AudioSource& component : sources) {
        // A component without a process id still adds its object id below, so the two lists can
        // differ in length and must not be paired by index.
        if (component.pid) {
            source.componentPIDs.append(*component.pid);
        }
        source.componentProcessObjectIDs.append(component.id);
    }
    const std::size_t hash = qHashRange(source.componentProcessObjectIDs.cbegin(),
                                        source.componentProcessObjectIDs.cend());
    // The hash is cut to its low 32 bits before the mask clears the top one, so no composite can
    // get kFileSourceId.
    source.id = static_cast<std::uint32_t>(hash) & kCompositeIdMask;
    if (!source.componentPIDs.isEmpty()) {
        source.pid = source.componentPIDs.first();
    }
    return source;
}

const QSet<QString>& AudioSource::supportedExtensions()
{
    static const QSet<QString> extensions{
        u"mp3"_s, u"wav"_s, u"m4a"_s, u"flac"_s, u"aac"_s, u"ogg"_s, u"caf"_s};
    return extensions;
}

bool AudioSource::isZelvorApp() const
{
    return bundleIdentifier &&
           bundleIdentifier->startsWith(QLatin1String(common::kProductFamilyIdPrefix));
}

bool operator==(const AudioSource& left, const AudioSource& right)
{
    // A file on either side settles the result here, so a file source is never compared by id,
    // which is the same for all of them.
    if (left.fileURL || right.fileURL) {
        return left.fileURL && right.fileURL && *left.fileURL == *right.fileURL;
    }
    if (left.isComposite || right.isComposite) {
        return left.isComposite && right.isComposite &&
               left.componentProcessObjectIDs == right.componentProcessObjectIDs;
    }
    // The flag keeps an application whose id is 0 apart from the system-wide source.
    return left.id == right.id && left.isSystemWide == right.isSystemWide;
}

// Must change together with operator==: a field hashed here but not compared there would let equal
// sources land in different buckets of a QSet.
std::size_t qHash(const AudioSource& source, std::size_t seed) noexcept
{
    // Each kind hashes exactly what its equality compares, and a tag keeps the kinds apart.
    if (source.fileURL) {
        return qHashMulti(seed, 1, *source.fileURL);
    }
    if (source.isComposite) {
        return qHashMulti(seed,
                          2,
                          source.componentProcessObjectIDs.size(),
                          qHashRange(source.componentProcessObjectIDs.cbegin(),
                                     source.componentProcessObjectIDs.cend()));
    }
    return qHashMulti(seed, 3, source.id, source.isSystemWide);
}

QString storedSelectionText(const std::optional<AudioSource>& selection)
{
    if (!selection || selection->isSystemWide) {
        return kSystemWideText;
    }
    if (selection->fileURL) {
        return kFilePrefix + selection->fileURL->toString(QUrl::FullyEncoded);
    }
    if (!selection->bundleIdentifier) {
        return kSystemWideText;
    }
    return *selection->bundleIdentifier;
}

AudioSource restoreSelection(const std::optional<QString>& text,
                             const QList<AudioSource>& availableSources,
                             const std::function<bool(const QString& path)>& fileExists)
{
    if (!text || *text == kSystemWideText) {
        return AudioSource::systemWide();
    }
    if (text->startsWith(kFilePrefix)) {
        const QUrl url(text->mid(kFilePrefix.size()), QUrl::StrictMode);
        if (url.isValid() && !url.isEmpty()) {
            // The file system needs the decoded path: "/music/a b.mp3", not "/music/a%20b.mp3".
            const QString path = url.path(QUrl::FullyDecoded);
            const bool exists = fileExists ? fileExists(path) : QFileInfo::exists(path);
            if (exists) {
                return AudioSource::file(url);
            }
        }
    }
    for (const AudioSource& source : availableSources) {
        // A source without an application id holds an empty optional, which equals no text, so it
        // is never picked here.
        if (source.bundleIdentifier == *text) {
            return source;
        }
    }
    return AudioSource::systemWide();
}

} // namespace zelvor::model
