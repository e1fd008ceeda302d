// The now-playing monitor against media players on a real D-Bus session bus: the private bus that
// scripts/test.sh runs the tests in, with fake players on connections of their own that answer
// as MPRIS players do.

#include "audio/mpris_now_playing_source.h"
#include "audio/now_playing_monitor.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"
#include "support/peer_environment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

// A media player on a bus connection of its own, answering the property reads of the MPRIS
// player interface from what the test sets.
//
// Thread: set on the test's thread; messages are answered on QtDBus's threads.
class FakePlayer final : public QDBusVirtualObject
{
public:
    explicit FakePlayer(const QString& name)
        : m_connectionName(u"zelvor-fake-player-"_s + name),
          m_serviceName(u"org.mpris.MediaPlayer2."_s + name),
          m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
    {}

    ~FakePlayer() override { leave(); }

    FakePlayer(const FakePlayer&) = delete;
    FakePlayer& operator=(const FakePlayer&) = delete;

    bool appear()
    {
        return m_connection.registerVirtualObject(
                   u"/org/mpris/MediaPlayer2"_s, this, QDBusConnection::SingleNode) &&
               m_connection.registerService(m_serviceName);
    }

    void leave()
    {
        m_connection.unregisterService(m_serviceName);
        m_connection.unregisterObject(u"/org/mpris/MediaPlayer2"_s);
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    void play(const QString& status,
              const QString& title,
              const QStringList& artists,
              const QString& album)
    {
        QVariantMap metadata;
        metadata.insert(u"mpris:trackid"_s, u"/org/zelvor/track/1"_s);
        metadata.insert(u"xesam:title"_s, title);
        metadata.insert(u"xesam:artist"_s, artists);
        metadata.insert(u"xesam:album"_s, album);
        // Artwork by address only: never to be fetched.
        metadata.insert(u"mpris:artUrl"_s, u"http://127.0.0.1:9/cover.png"_s);
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_metadata = metadata;
    }

    void setStatus(const QString& status)
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
    }

    QString introspect(const QString& /*path*/) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != u"org.freedesktop.DBus.Properties"_s ||
            message.member() != u"GetAll"_s) {
            return false;
        }
        QVariantMap properties;
        {
            std::lock_guard lock(m_mutex);
            properties.insert(u"PlaybackStatus"_s, m_status);
            properties.insert(u"Metadata"_s, m_metadata);
        }
        properties.insert(u"CanPlay"_s, true);
        properties.insert(u"Volume"_s, 1.0);
        connection.send(message.createReply(QVariant(properties)));
        return true;
    }

private:
    const QString m_connectionName;
    const QString m_serviceName;
    QDBusConnection m_connection;
    std::mutex m_mutex;
    QString m_status = u"Stopped"_s;
    QVariantMap m_metadata;
};

// The real source, counting the questions the monitor asks it.
class CountingSource final : public NowPlayingSource
{
public:
    CountingSource(std::atomic<int>& questions, std::atomic<int>& answers)
        : m_questions(questions), m_answers(answers), m_inner(QDBusConnection::sessionBus())
    {}

    bool isAvailable() const override { return m_inner.isAvailable(); }
    QVariantMap nowPlaying() override
    {
        ++m_questions;
        QVariantMap answer = m_inner.nowPlaying();
        ++m_answers;
        return answer;
    }

private:
    std::atomic<int>& m_questions;
    std::atomic<int>& m_answers;
    MprisNowPlayingSource m_inner;
};

class NowPlayingPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only on a private bus: the desktop's own bus has real players on it.
        ZELVOR_REQUIRE_PEER(test::keyringPeer(), "A private D-Bus session");
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        monitor = std::make_unique<NowPlayingMonitor>(
            std::make_unique<CountingSource>(questions, answers), clock);
        monitor->setOnNowPlayingChanged(
            [this](const NowPlayingInfo& info) { reports.push_back(info); });
    }

    // Moves the clock one interval on and waits for that tick's question: every earlier answer
    // has been handled by then, and its report is delivered here.
    void nextTick()
    {
        const int asked = questions;
        clock.advance(NowPlayingMonitor::kPollInterval);
        ASSERT_TRUE(test::processEventsUntil([&] { return questions > asked; }));
        test::processPendingEvents();
    }

    // Two ticks: the players are asked after the change, and that answer is handled.
    void settle()
    {
        nextTick();
        nextTick();
    }

    test::ManualClock clock;
    std::atomic<int> questions{0};
    std::atomic<int> answers{0};
    std::unique_ptr<NowPlayingMonitor> monitor;
    std::vector<NowPlayingInfo> reports;
};

TEST_F(NowPlayingPeerTest, FollowsThePlayingPlayerAndReportsEachChangeOnce)
{
    FakePlayer first(u"zelvortest.first"_s);
    first.play(u"Playing"_s, u"First\tSong"_s, {u"Band\r\n"_s, u"Guest"_s}, u"LP"_s);
    ASSERT_TRUE(first.appear());

    monitor->start();
    ASSERT_TRUE(test::processEventsUntil([&] { return questions > 0; }));
    settle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].title, u"FirstSong"_s);
    EXPECT_EQ(reports[0].artist, u"Band, Guest"_s);
    EXPECT_EQ(reports[0].album, u"LP"_s);
    EXPECT_FALSE(reports[0].artworkData.has_value());

    // The title changes: one report, control characters gone.
    first.play(u"Playing"_s, u"Second\x1b[0m Song\n"_s, {u"Band"_s}, u"LP"_s);
    settle();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].title, u"Second[0m Song"_s);
    EXPECT_EQ(reports[1].icyMetadataString(), u"Band - Second[0m Song"_s);
    settle();
    EXPECT_EQ(reports.size(), 2u);

    // A paused player does not take over from a playing one...
    FakePlayer second(u"zelvortest.second"_s);
    second.play(u"Paused"_s, u"Quiet"_s, {}, {});
    ASSERT_TRUE(second.appear());
    settle();
    EXPECT_EQ(reports.size(), 2u);

    // ... until the playing one stops.
    first.setStatus(u"Stopped"_s);
    settle();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].title, u"Quiet"_s);
    EXPECT_TRUE(reports[2].artist.isEmpty());

    // The last player leaves the bus: nothing plays.
    second.leave();
    settle();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_TRUE(reports[3].isEmpty());
    EXPECT_EQ(monitor->currentInfo(), NowPlayingInfo{});

    // The players answer on this thread: let them answer the question under way, then end the
    // monitor before they go away.
    ASSERT_TRUE(test::processEventsUntil([&] { return answers == questions; }));
    monitor.reset();
}

} // namespace
} // namespace zelvor::audio
