#include "audio/mpris_now_playing_source.h"
#include "audio/now_playing_monitor.h"
#include "audio/testing/fake_now_playing_source.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

using testing::FakeNowPlayingSource;

QVariantMap track(const QVariant& title, const QVariant& artist = {}, const QVariant& album = {})
{
    QVariantMap answer;
    answer.insert(QLatin1String(NowPlayingSource::kTitleKey), title);
    answer.insert(QLatin1String(NowPlayingSource::kArtistKey), artist);
    answer.insert(QLatin1String(NowPlayingSource::kAlbumKey), album);
    return answer;
}

class NowPlayingMonitorTest : public ::testing::Test
{
protected:
    NowPlayingMonitorTest()
    {
        auto owned = std::make_unique<FakeNowPlayingSource>();
        source = owned.get();
        monitor = std::make_unique<NowPlayingMonitor>(std::move(owned), clock);
        monitor->setOnNowPlayingChanged([this](const NowPlayingInfo& info) {
            reports.push_back(info);
            reportsOnMainThread &=
                QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    }

    // Moves the clock one interval on and waits for the question of that tick. The poll thread
    // asks one question at a time, so by then every earlier answer has been handled, and its
    // report, if any, is delivered here.
    void nextTick()
    {
        const int asked = source->questions;
        clock.advance(NowPlayingMonitor::kPollInterval);
        ASSERT_TRUE(test::processEventsUntil([&] { return source->questions > asked; }));
        test::processPendingEvents();
    }

    // Starts and waits until the first answer has been handled.
    void startAndSettle()
    {
        const int asked = source->questions;
        monitor->start();
        ASSERT_TRUE(test::processEventsUntil([&] { return source->questions > asked; }));
        nextTick();
    }

    // The source answers this from now on; returns once the monitor has handled it.
    void play(const QVariantMap& answer)
    {
        source->setAnswer(answer);
        nextTick(); // asks with the new answer
        nextTick(); // ... and that answer is handled
    }

    test::ManualClock clock;
    FakeNowPlayingSource* source = nullptr;
    std::unique_ptr<NowPlayingMonitor> monitor;
    std::vector<NowPlayingInfo> reports;
    bool reportsOnMainThread = true;
};

TEST_F(NowPlayingMonitorTest, ReportsEachChangeOnceOnTheMainThread)
{
    startAndSettle();
    EXPECT_TRUE(reports.empty()); // nothing plays, as before
    EXPECT_TRUE(source->onPollThread);

    play(track(u"A"_s, u"B"_s, u"C"_s));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].title, u"A"_s);
    EXPECT_EQ(reports[0].artist, u"B"_s);
    EXPECT_EQ(reports[0].album, u"C"_s);
    EXPECT_EQ(reports[0].icyMetadataString(), u"B - A"_s);
    EXPECT_EQ(monitor->currentInfo(), reports[0]);
    EXPECT_TRUE(reportsOnMainThread);

    // Only the artwork changes: no report, and the first artwork stays.
    QVariantMap withArt = track(u"A"_s, u"B"_s, u"C"_s);
    withArt.insert(QLatin1String(NowPlayingSource::kArtworkDataKey), QByteArray("\x89PNG-one"));
    play(withArt);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(monitor->currentInfo().artworkData.has_value());

    // A change of album alone counts.
    play(track(u"A"_s, u"B"_s, u"D"_s));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].album, u"D"_s);

    // Playback ends: one report of nothing playing.
    play({});
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[2].isEmpty());
    EXPECT_EQ(reports[2], NowPlayingInfo{});
    nextTick();
    nextTick();
    EXPECT_EQ(reports.size(), 3u);
}

TEST(NowPlayingInfoTest, ReadingAnAnswer)
{
    struct Case
    {
        const char* name;
        QVariantMap answer;
        NowPlayingInfo expected;
    };
    const Case cases[] = {
        {"all three texts", track(u"A"_s, u"B"_s, u"C"_s), {u"A"_s, u"B"_s, u"C"_s, {}}},
        {"a title that is a number", track(42, u"B"_s), {{}, u"B"_s, {}, {}}},
        {"texts of the wrong kind", track(QStringList{u"A"_s}, 1.5, true), {}},
        {"control characters",
         track(u"Line\r\nBreak\x01\x1b[2J\x7f\u0085!"_s, u"\tB\0"_s, u"C\u2028D\u2029"_s),
         {u"LineBreak[2J!"_s, u"B"_s, u"CD"_s, {}}},
        {"other characters stay",
         track(u"Ünïcödé ♫ 日本 – \"quoted\" & more"_s),
         {u"Ünïcödé ♫ 日本 – \"quoted\" & more"_s, {}, {}, {}}},
        {"an empty answer", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NowPlayingInfo info = NowPlayingMonitor::infoFrom(c.answer);
        EXPECT_EQ(info.title, c.expected.title);
        EXPECT_EQ(info.artist, c.expected.artist);
        EXPECT_EQ(info.album, c.expected.album);
        EXPECT_FALSE(info.artworkData.has_value());
    }

    QVariantMap withArt = track(u"A"_s);
    withArt.insert(QLatin1String(NowPlayingSource::kArtworkDataKey), QByteArray("bytes"));
    EXPECT_EQ(NowPlayingMonitor::infoFrom(withArt).artworkData, QByteArray("bytes"));
    withArt.insert(QLatin1String(NowPlayingSource::kArtworkDataKey), u"file:///etc/passwd"_s);
    EXPECT_FALSE(NowPlayingMonitor::infoFrom(withArt).artworkData.has_value());
}

// A player that sends a title of more than a million characters full of escape sequences: what is
// stored, reported and logged is the clean text, cut to the cap.
TEST_F(NowPlayingMonitorTest, AnOverlongControlLadenTitleArrivesCleanAndCapped)
{
    startAndSettle();
    const QString noise = QString(u"\x1b[2J\r\nab"_s).repeated(200'000);
    play(track(noise, QString(u"B\u2028"_s + QString(1000, u'c')), u"\u0085D"_s));
    ASSERT_EQ(reports.size(), 1u);
    const QString expectedTitle =
        QString(u"[2Jab"_s).repeated(200'000).left(NowPlayingMonitor::kMaxTextLength);
    EXPECT_EQ(reports[0].title, expectedTitle);
    EXPECT_EQ(reports[0].artist, u"B"_s + QString(NowPlayingMonitor::kMaxTextLength - 1, u'c'));
    EXPECT_EQ(reports[0].album, u"D"_s);
    EXPECT_EQ(monitor->currentInfo(), reports[0]);
}

TEST(NowPlayingInfoTest, StreamTitleAndEquality)
{
    EXPECT_EQ((NowPlayingInfo{u"A"_s, u"B"_s, {}, {}}).icyMetadataString(), u"B - A"_s);
    EXPECT_EQ((NowPlayingInfo{u"A"_s, {}, u"C"_s, {}}).icyMetadataString(), u"A"_s);
    EXPECT_EQ((NowPlayingInfo{{}, u"B"_s, {}, {}}).icyMetadataString(), u"B - "_s);
    EXPECT_TRUE((NowPlayingInfo{{}, u"B"_s, u"C"_s, {}}).isEmpty());
    EXPECT_EQ((NowPlayingInfo{u"A"_s, u"B"_s, u"C"_s, QByteArray("x")}),
              (NowPlayingInfo{u"A"_s, u"B"_s, u"C"_s, std::nullopt}));
    EXPECT_NE((NowPlayingInfo{u"A"_s, u"B"_s, u"C"_s, {}}),
              (NowPlayingInfo{u"A"_s, u"B"_s, {}, {}}));
}

TEST_F(NowPlayingMonitorTest, StopKeepsTheLastTrack)
{
    startAndSettle();
    play(track(u"A"_s, u"B"_s));
    ASSERT_EQ(reports.size(), 1u);

    monitor->stop();
    EXPECT_FALSE(monitor->isEnabled());
    const int asked = source->questions;
    clock.advance(NowPlayingMonitor::kPollInterval * 5);
    test::processPendingEvents();
    EXPECT_EQ(source->questions, asked); // no timer while stopped
    EXPECT_EQ(monitor->currentInfo().title, u"A"_s);

    // The same track still plays at the new start: nothing to report.
    startAndSettle();
    EXPECT_TRUE(monitor->isEnabled());
    EXPECT_EQ(reports.size(), 1u);
    play(track(u"E"_s, u"B"_s));
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(NowPlayingMonitorTest, StartingTwiceLeavesOneTimer)
{
    monitor->start();
    monitor->setEnabled(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return source->questions > 0; }));
    nextTick();
    const int asked = source->questions;
    nextTick();
    nextTick();
    nextTick();
    test::processPendingEvents();
    EXPECT_EQ(source->questions, asked + 3);
}

TEST(NowPlayingMonitorUnavailable, StartingOnlyLogs)
{
    test::ManualClock clock;
    auto owned =
        std::make_unique<FakeNowPlayingSource>(FakeNowPlayingSource::Availability::unavailable);
    FakeNowPlayingSource* source = owned.get();
    NowPlayingMonitor monitor(std::move(owned), clock);
    int reports = 0;
    monitor.setOnNowPlayingChanged([&](const NowPlayingInfo&) { ++reports; });
    source->setAnswer(track(u"A"_s));

    monitor.start();
    EXPECT_TRUE(monitor.isEnabled());
    clock.advance(NowPlayingMonitor::kPollInterval * 3);
    test::processPendingEvents();
    EXPECT_EQ(source->questions, 0);
    EXPECT_EQ(reports, 0);
}

// A bus that cannot be reached stands for a computer without a session bus.
TEST(MprisNowPlayingSourceTest, WithoutABusItIsUnavailable)
{
    QTemporaryDir folder;
    const QString name = u"zelvor-no-bus"_s;
    {
        MprisNowPlayingSource source(QDBusConnection::connectToBus(
            u"unix:path="_s + folder.filePath(u"no-bus-here"_s), name));
        EXPECT_FALSE(source.isAvailable());
        EXPECT_TRUE(source.nowPlaying().isEmpty());
    }
    QDBusConnection::disconnectFromBus(name);
}

TEST_F(NowPlayingMonitorTest, ReleasedMonitorReportsNothing)
{
    source->setAnswer(track(u"A"_s));
    monitor->start();
    // Waits without running the event loop, so that no report can arrive meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (source->questions == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_GT(source->questions, 0);
    // The answer is being handled, its report possibly on the way to the main thread.
    monitor.reset();
    test::processPendingEvents();
    EXPECT_TRUE(reports.empty());
}

} // namespace
} // namespace zelvor::audio
