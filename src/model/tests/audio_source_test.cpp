/*
 * Exercises the AudioSource value type: equality and hashing, the factories for system-wide, file
 * and composite sources, and the text a selection is stored as and restored from. Equality is
 * checked twice, first with a hand-written table of pairs and then over a seeded random population
 * that also goes through an unordered_set. The selection tests first pin the text itself, then
 * feed it back through restoreSelection with a list of available sources. Each test builds its own
 * sources, plain applications through one shared helper, so the tests can run in any order.
 */
#include "model/audio_source.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

namespace zelvor::model {
namespace {

using namespace Qt::StringLiterals;

// Sets only the four fields an application has; the system-wide and composite flags, the file URL
// and the component lists keep their defaults. The id is not checked, so a test can pass 0 or the
// file id to build a lookalike.
AudioSource application(std::uint32_t id,
                        const QString& name,
                        std::optional<QString> appId = std::nullopt,
                        std::optional<std::int32_t> pid = std::nullopt)
{
    AudioSource source;
    source.id = id;
    source.name = name;
    source.bundleIdentifier = std::move(appId);
    source.pid = pid;
    return source;
}

// Which fields decide equality depends on the kind of source: the id for applications, the URL for
// files, the ordered component list for composites. Each row changes one thing that must count or
// several that must not.
TEST(AudioSource, EqualityTable)
{
    const AudioSource player = application(7, u"Player"_s, u"org.example.Player"_s, 100);
    const AudioSource renamed = application(7, u"Other name"_s, u"org.example.Other"_s, 200);
    const AudioSource otherId = application(8, u"Player"_s, u"org.example.Player"_s, 100);

    // The name differs from the one systemWide() gives, so the equal row shows that the flag and
    // id 0 are enough. The next source is the reverse: right id and name, but no flag.
    AudioSource systemWideLookalike = application(0, u"Whatever"_s);
    systemWideLookalike.isSystemWide = true;
    const AudioSource idZeroApplication = application(0, u"All System Audio"_s);

    const AudioSource allBitsApplication = application(AudioSource::kFileSourceId, u"x.mp3"_s);
    const AudioSource fileA = AudioSource::file(QUrl(u"file:///music/a.mp3"_s));
    // Only the URL still matches fileA, so this pair is equal just as long as neither name nor id
    // is compared for files.
    AudioSource fileARenamed = fileA;
    fileARenamed.name = u"Renamed"_s;
    fileARenamed.id = 3;
    const AudioSource fileB = AudioSource::file(QUrl(u"file:///music/b.mp3"_s));

    const AudioSource first = application(11, u"A"_s, std::nullopt, 1);
    const AudioSource second = application(12, u"B"_s, std::nullopt, 2);
    const AudioSource forward = AudioSource::composite(u"A + B"_s, {first, second});
    const AudioSource forwardRenamed = AudioSource::composite(u"Other"_s, {first, second});
    const AudioSource backward = AudioSource::composite(u"B + A"_s, {second, first});
    // Borrows the id the composite was given, so the ids cannot tell the two apart. The table
    // holds this pair in both directions, because a comparison that looked at the kind of its left
    // side alone would pass one of them.
    AudioSource sameIdAsComposite = application(forward.id, u"App"_s);

    struct Row
    {
        const char* what;
        AudioSource left;
        AudioSource right;
        bool equal;
    };
    const Row rows[] = {
        {"same id, other name and pid", player, renamed, true},
        {"other id", player, otherId, false},
        {"id 0 and the system-wide flag", systemWideLookalike, AudioSource::systemWide(), true},
        {"id 0 without the flag", idZeroApplication, AudioSource::systemWide(), false},
        {"application with the file id vs file", allBitsApplication, fileA, false},
        {"file vs application with the file id", fileA, allBitsApplication, false},
        {"files with equal URLs, other names and ids", fileA, fileARenamed, true},
        {"files with other URLs", fileA, fileB, false},
        {"composites of the same list, other names", forward, forwardRenamed, true},
        {"composites in another order", forward, backward, false},
        {"composite vs application with its id", forward, sameIdAsComposite, false},
        {"application vs composite with its id", sameIdAsComposite, forward, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.left == row.right, row.equal) << row.what;
        // Unequal sources may share a hash, so only equal rows say anything about it.
        if (row.equal) {
            EXPECT_EQ(qHash(row.left), qHash(row.right)) << row.what;
        }
    }
}

// Equal sources must hash equally, or sets and hash maps of sources lose members. Build many
// sources of every kind with fields that equality ignores set at random, including file and
// composite sources built field by field with ids that differ.
TEST(AudioSource, EqualSourcesHashEquallyAcrossAllKinds)
{
    // A fixed seed repeats the same population on each run with a given standard library. The
    // engine's sequence is standardised but the distribution's mapping is not, so another library
    // may build other sources.
    std::mt19937 random(20261214);
    // Returns 0 to count - 1, both included; count must be at least 1, or the range would be
    // reversed.
    auto pick = [&random](int count) {
        return std::uniform_int_distribution<int>(0, count - 1)(random);
    };
    auto makeSource = [&]() {
        AudioSource source;
        source.name = QString::number(pick(3));
        if (pick(2) == 0) {
            source.bundleIdentifier = u"org.example.App"_s + QString::number(pick(2));
        }
        if (pick(2) == 0) {
            source.pid = pick(3);
        }
        // The id is drawn before the kind is known, so files and composites keep an id of 0 to 2
        // instead of one from their factory. The small ranges here and below make equal sources
        // frequent.
        source.id = static_cast<std::uint32_t>(pick(3));
        switch (pick(4)) {
        case 0: // system-wide or not, by flag
            source.isSystemWide = pick(2) == 0;
            break;
        case 1: // application
            break;
        case 2: // composite of up to two components
            source.isComposite = true;
            // Draws 0, 1 or 2 components, so empty composites occur too. Object ids come from two
            // values and PIDs from five, which yields composites that agree on the first list and
            // differ in the second.
            for (int i = pick(3); i > 0; --i) {
                source.componentProcessObjectIDs.append(static_cast<std::uint32_t>(pick(2)));
                source.componentPIDs.append(pick(5));
            }
            break;
        default: // file
            source.fileURL = QUrl(u"file:///music/"_s + QString::number(pick(2)) + u".ogg"_s);
            break;
        }
        return source;
    };

    std::vector<AudioSource> sources;
    sources.reserve(300);
    for (int i = 0; i < 300; ++i) {
        sources.push_back(makeSource());
    }
    // Counts ordered pairs out of 300 x 300 = 90000, including each source with itself. Those self
    // pairs give only 300, so passing the threshold of 1000 takes more than 700 matches between
    // different positions.
    int equalPairs = 0;
    for (const AudioSource& left : sources) {
        for (const AudioSource& right : sources) {
            ASSERT_EQ(left == right, right == left);
            if (left == right) {
                ++equalPairs;
                ASSERT_EQ(qHash(left), qHash(right))
                    << left.name.toStdString() << " / " << right.name.toStdString();
            }
        }
    }
    EXPECT_GT(equalPairs, 1000); // the generator really made equal pairs of differing sources

    // Equal sources collapse into one entry, so the set may hold fewer than 300. A count of 1
    // means that the lookup found an equal member, even if another source was the one inserted.
    std::unordered_set<AudioSource> set(sources.begin(), sources.end());
    for (const AudioSource& source : sources) {
        EXPECT_EQ(set.count(source), 1u);
    }
}

// Order and duplicates survive in the object id list, while the PID list takes entries only from
// components that have one: {22, 21, 22} comes with just {501}.
TEST(AudioSource, CompositeTakesItsComponentsAsGiven)
{
    const AudioSource withPid = application(21, u"A"_s, u"org.example.A"_s, 501);
    const AudioSource withoutPid = application(22, u"B"_s);

    const AudioSource composite =
        AudioSource::composite(u"A + B + B"_s, {withoutPid, withPid, withoutPid});
    EXPECT_TRUE(composite.isComposite);
    EXPECT_FALSE(composite.isSystemWide);
    EXPECT_FALSE(composite.bundleIdentifier.has_value());
    EXPECT_FALSE(composite.fileURL.has_value());
    EXPECT_EQ(composite.name, u"A + B + B"_s);
    EXPECT_EQ(composite.componentProcessObjectIDs, (QList<std::uint32_t>{22, 21, 22}));
    EXPECT_EQ(composite.componentPIDs, QList<std::int32_t>{501});
    // The first component has no PID, so 501 must come from a later one.
    EXPECT_EQ(composite.pid, 501);
    // With the top bit clear the id is at most 0x7FFFFFFF and cannot meet the 0xFFFFFFFF of file
    // sources.
    EXPECT_EQ(composite.id & 0x80000000u, 0u);

    const AudioSource pidless = AudioSource::composite(u"B"_s, {withoutPid, withoutPid});
    EXPECT_TRUE(pidless.componentPIDs.isEmpty());
    EXPECT_FALSE(pidless.pid.has_value());
    EXPECT_EQ(pidless.componentProcessObjectIDs.size(), 2);

    const AudioSource empty = AudioSource::composite(u"Nothing"_s, {});
    EXPECT_TRUE(empty.isComposite);
    EXPECT_TRUE(empty.componentProcessObjectIDs.isEmpty());

    // Same components in the same run: same id.
    EXPECT_EQ(AudioSource::composite(u"x"_s, {withPid, withoutPid}).id,
              AudioSource::composite(u"y"_s, {withPid, withoutPid}).id);
}

TEST(AudioSource, FactoriesAndFlags)
{
    const AudioSource& all = AudioSource::systemWide();
    EXPECT_EQ(all.id, 0u);
    EXPECT_EQ(all.name, u"All System Audio"_s);
    EXPECT_TRUE(all.isSystemWide);
    EXPECT_FALSE(all.isFileSource());

    const AudioSource file = AudioSource::file(QUrl(u"file:///home/dj/Music/set%201.flac"_s));
    EXPECT_EQ(file.id, 0xFFFFFFFFu);
    // The name is the decoded last part of the path: "set%201.flac" in the URL becomes "set
    // 1.flac".
    EXPECT_EQ(file.name, u"set 1.flac"_s);
    EXPECT_TRUE(file.isFileSource());
    EXPECT_FALSE(file.isSystemWide);
    EXPECT_FALSE(file.pid.has_value());

    EXPECT_EQ(
        AudioSource::supportedExtensions(),
        (QSet<QString>{u"mp3"_s, u"wav"_s, u"m4a"_s, u"flac"_s, u"aac"_s, u"ogg"_s, u"caf"_s}));

    // The check is a case-sensitive prefix match on the bundle identifier: "com.zelvorx" passes
    // without a dot after the prefix, "com.Zelvor" fails, and a source without an identifier is
    // never a match.
    EXPECT_FALSE(application(5, u"No id"_s).isZelvorApp());
    EXPECT_TRUE(application(5, u"Ours"_s, u"com.zelvor.visualizer"_s).isZelvorApp());
    EXPECT_TRUE(application(5, u"No separator needed"_s, u"com.zelvorx"_s).isZelvorApp());
    EXPECT_FALSE(application(5, u"Case matters"_s, u"com.Zelvor.visualizer"_s).isZelvorApp());
    EXPECT_FALSE(application(5, u"Other"_s, u"org.example.zelvor"_s).isZelvorApp());
}

TEST(AudioSource, StoredSelectionText)
{
    const AudioSource player = application(7, u"Player"_s, u"org.example.Player"_s, 100);
    const AudioSource anonymous = application(8, u"No id"_s);
    const AudioSource file = AudioSource::file(QUrl(u"file:///music/a%20b.mp3"_s));

    EXPECT_EQ(storedSelectionText(std::nullopt), u"system-wide"_s);
    EXPECT_EQ(storedSelectionText(AudioSource::systemWide()), u"system-wide"_s);
    EXPECT_EQ(storedSelectionText(anonymous), u"system-wide"_s);
    // The component has an identifier of its own, yet the composite is stored as system-wide; its
    // parts are not written.
    EXPECT_EQ(storedSelectionText(AudioSource::composite(u"c"_s, {player})), u"system-wide"_s);
    EXPECT_EQ(storedSelectionText(player), u"org.example.Player"_s);
    // The marker "file:" precedes the whole URL, which brings its own "file:" scheme, and the URL
    // stays percent-encoded.
    EXPECT_EQ(storedSelectionText(file), u"file:file:///music/a%20b.mp3"_s);
}

TEST(AudioSource, StoredSelectionRoundTrip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The space in the name makes the round trip depend on encoding: it has to survive from path
    // to URL to text and back to a path that exists.
    const QString existingPath = dir.filePath(u"my set.mp3"_s);
    {
        // Opening for writing creates the empty file, and leaving the block closes it. The
        // directory and the file go when dir is destroyed, so dir has to outlive the checks.
        QFile f(existingPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    const AudioSource first = application(7, u"Player"_s, u"org.example.Player"_s, 100);
    // Shares its identifier with first. The stored text holds nothing else, so restoring picks
    // whichever comes earlier in available, and first must stay ahead of second there.
    const AudioSource second = application(9, u"Player 2"_s, u"org.example.Player"_s, 101);
    const AudioSource other = application(8, u"Other"_s, u"org.example.Other"_s, 102);
    const AudioSource composite = AudioSource::composite(u"c"_s, {first, other});
    const QList<AudioSource> available{AudioSource::systemWide(), other, first, second};
    const AudioSource existingFile = AudioSource::file(QUrl::fromLocalFile(existingPath));
    const AudioSource missingFile =
        AudioSource::file(QUrl::fromLocalFile(dir.filePath(u"gone.mp3"_s)));

    struct Row
    {
        const char* what;
        std::optional<AudioSource> selected;
        AudioSource restored;
    };
    const Row rows[] = {
        {"nothing selected", std::nullopt, AudioSource::systemWide()},
        {"system-wide", AudioSource::systemWide(), AudioSource::systemWide()},
        {"a running application", other, other},
        {"the first of two with the same id", second, first},
        {"a composite comes back as system-wide", composite, AudioSource::systemWide()},
        {"an existing file", existingFile, existingFile},
        {"a missing file", missingFile, AudioSource::systemWide()},
    };
    for (const Row& row : rows) {
        const QString text = storedSelectionText(row.selected);
        const AudioSource restored = restoreSelection(text, available);
        EXPECT_EQ(restored, row.restored) << row.what << ": " << text.toStdString();
        // Equality ignores the name, so it needs its own check.
        EXPECT_EQ(restored.name, row.restored.name) << row.what;
    }

    // An application that is not running falls back to system-wide.
    EXPECT_EQ(restoreSelection(u"org.example.Gone"_s, available), AudioSource::systemWide());
    // No stored text at all.
    EXPECT_EQ(restoreSelection(std::nullopt, available), AudioSource::systemWide());
    // A "file:" text whose file is missing still matches an application by the whole text.
    AudioSource oddlyNamed = application(30, u"Odd"_s, u"file:odd"_s);
    EXPECT_EQ(restoreSelection(u"file:odd"_s, {oddlyNamed}, [](const QString&) { return false; }),
              oddlyNamed);
    // The file check is asked about the decoded path of the URL.
    QString askedPath;
    const AudioSource restored =
        restoreSelection(u"file:file:///music/a%20b.mp3"_s, {}, [&askedPath](const QString& path) {
            askedPath = path;
            return true;
        });
    EXPECT_EQ(askedPath, u"/music/a b.mp3"_s);
    EXPECT_EQ(restored, AudioSource::file(QUrl(u"file:///music/a%20b.mp3"_s)));
}

} // namespace
} // namespace zelvor::model
