/*
 * Builds the list of sources offered for capture and turns a choice into settings text and back.
 * Storing and restoring share the two constants below, so text written by one is recognised by the
 * other. Whatever cannot be stored or found again ends as the system-wide source, so restoring
 * always yields a source.
 */
#include "broadcast/internal/source_selection.h"

#include "common/app_identity.h"

#include <QCollator>
#include <QLocale>
#include <QUrl>

#include <algorithm>

namespace zelvor::broadcast::internal {

using namespace Qt::StringLiterals;

namespace {

const QString kSystemWideText = u"system-wide"_s;
const QString kFilePrefix = u"file:"_s;

} // namespace

QList<model::AudioSource> capturableSources(QList<model::AudioSource> processes)
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Being stable, the sort leaves processes whose names compare equal, such as two windows of
    // one player, in the order they came in.
    std::stable_sort(processes.begin(),
                     processes.end(),
                     [&collator](const model::AudioSource& a, const model::AudioSource& b) {
                         const bool aOurs = a.isZelvorApp();
                         if (aOurs != b.isZelvorApp()) {
                             return aOurs;
                         }
                         return collator.compare(a.name, b.name) < 0;
                     });
    // Put in front after the sort, so that no name can move it from the first place.
    QList<model::AudioSource> sources{model::AudioSource::systemWide()};
    sources.append(processes);
    return sources;
}

QString storedSourceText(const std::optional<model::AudioSource>& source)
{
    if (!source) {
        return kSystemWideText;
    }
    if (source->fileURL) {
        return kFilePrefix + QString::fromUtf8(source->fileURL->toEncoded());
    }
    if (source->isSystemWide || !source->bundleIdentifier) {
        return kSystemWideText;
    }
    return *source->bundleIdentifier;
}

model::AudioSource restoredSource(const std::optional<QString>& stored,
                                  const QList<model::AudioSource>& available,
                                  const std::function<bool(const QString& path)>& fileExists)
{
    if (!stored || *stored == kSystemWideText) {
        return model::AudioSource::systemWide();
    }
    if (stored->startsWith(kFilePrefix)) {
        const QUrl url(stored->mid(kFilePrefix.size()), QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile() && fileExists && fileExists(url.toLocalFile())) {
            return model::AudioSource::file(url);
        }
    }
    // A stored file that failed the checks above also arrives here with its prefix still on, and
    // normally matches no id.
    const auto found =
        std::find_if(available.begin(), available.end(), [&stored](const model::AudioSource& s) {
            return s.bundleIdentifier && *s.bundleIdentifier == *stored;
        });
    return found != available.end() ? *found : model::AudioSource::systemWide();
}

} // namespace zelvor::broadcast::internal
