// The order of the capturable sources, and how a source choice is stored and found again.

#include "broadcast/internal/source_selection.h"

#include <QSet>
#include <QUrl>

#include <gtest/gtest.h>

namespace zelvor::broadcast::internal {
namespace {

using namespace Qt::StringLiterals;
using model::AudioSource;

// Builds a source the way a running process would be listed, with a pid derived from the id, so
// two entries sharing a bundle identifier can still be told apart.
AudioSource application(std::uint32_t id, const QString& name, const QString& bundle)
{
    AudioSource source;
    source.id = id;
    source.name = name;
    source.bundleIdentifier = bundle;
    // Id 1 gives pid 1001, the number the restore test below looks for.
    source.pid = static_cast<std::int32_t>(id) + 1000;
    return source;
}

QStringList namesOf(const QList<AudioSource>& sources)
{
    QStringList names;
    for (const AudioSource& s : sources) {
        names.append(s.name);
    }
    return names;
}

TEST(SourceSelection, SystemAudioFirstThenOurFamilyThenByNameIgnoringCase)
{
    // Listed out of order on purpose. "Zzz" sorts last by name but moves ahead through its
    // com.zelvor prefix, and "audio editor" comes before "Browser" only when case is ignored,
    // since 'B' has a lower code than 'a'.
    const QList<AudioSource> processes{
        application(1, u"Radio"_s, u"org.radio"_s),
        application(2, u"audio editor"_s, u"org.editor"_s),
        application(3, u"Browser"_s, u"org.browser"_s),
        application(4, u"Zzz"_s, u"com.zelvor.other"_s),
    };
    EXPECT_EQ(namesOf(capturableSources(processes)),
              (QStringList{
                  u"All System Audio"_s, u"Zzz"_s, u"audio editor"_s, u"Browser"_s, u"Radio"_s}));
    // Even with no process running the list has one entry, which the restore fallback relies on.
    EXPECT_EQ(namesOf(capturableSources({})), QStringList{u"All System Audio"_s});
}

TEST(SourceSelection, StoredTextOfEachKindOfChoice)
{
    const AudioSource radio = application(1, u"Radio"_s, u"org.radio"_s);
    // A composite has no single identifier to store, so it is saved with the same text as system
    // audio and comes back as that.
    const AudioSource both = AudioSource::composite(u"Both"_s, {radio, radio});
    const AudioSource file = AudioSource::file(QUrl::fromLocalFile(u"/music/a b.mp3"_s));
    EXPECT_EQ(storedSourceText(std::nullopt), u"system-wide"_s);
    EXPECT_EQ(storedSourceText(AudioSource::systemWide()), u"system-wide"_s);
    EXPECT_EQ(storedSourceText(both), u"system-wide"_s);
    EXPECT_EQ(storedSourceText(radio), u"org.radio"_s);
    // The marker "file:" stands before the whole URL, which brings its own "file:" scheme and
    // keeps the space encoded as %20.
    EXPECT_EQ(storedSourceText(file), u"file:file:///music/a%20b.mp3"_s);
}

// One stored text and the source it must lead to. An expectedPid of nullopt means the result
// belongs to no process.
struct RestoreCase
{
    const char* name;
    std::optional<QString> stored;
    const char* expectedName;
    std::optional<std::int32_t> expectedPid;
};

TEST(SourceSelection, RestoresTheChoiceAgainstWhatRunsAndWhatExists)
{
    // Two entries share org.radio, with pids 1001 and 1002, so the pid shows which one was picked.
    const QList<AudioSource> available =
        capturableSources({application(1, u"Radio"_s, u"org.radio"_s),
                           application(2, u"Radio 2"_s, u"org.radio"_s),
                           application(3, u"Browser"_s, u"org.browser"_s)});
    // Holds the decoded path: the stored %20 must be turned back into a space before the existence
    // check is asked.
    const QSet<QString> files{u"/music/a b.mp3"_s};
    const auto exists = [&files](const QString& path) {
        return files.contains(path);
    };
    // Whatever cannot be matched, be it a stopped application, a missing file or a malformed URL,
    // falls back to system audio instead of failing.
    const RestoreCase cases[] = {
        {"nothing stored", std::nullopt, "All System Audio", std::nullopt},
        {"system-wide", u"system-wide"_s, "All System Audio", std::nullopt},
        {"a running application, the first of its entries", u"org.radio"_s, "Radio", 1001},
        {"an application that is not running", u"org.gone"_s, "All System Audio", std::nullopt},
        {"ids compare exactly", u"ORG.RADIO"_s, "All System Audio", std::nullopt},
        {"a file that exists", u"file:file:///music/a%20b.mp3"_s, "a b.mp3", std::nullopt},
        {"a file that is gone", u"file:file:///music/gone.mp3"_s, "All System Audio", std::nullopt},
        {"malformed", u"file:%%%"_s, "All System Audio", std::nullopt},
    };
    for (const RestoreCase& c : cases) {
        const AudioSource restored = restoredSource(c.stored, available, exists);
        EXPECT_EQ(restored.name, QString::fromUtf8(c.expectedName)) << c.name;
        EXPECT_EQ(restored.pid, c.expectedPid) << c.name;
    }
}

} // namespace
} // namespace zelvor::broadcast::internal
