#pragma once

// What the controller's broadcast tests share: servers played by local scripted peers, the
// destinations that point at them, and the test fixture around a controller with the rig.

#include "broadcast/broadcaster_state.h"
#include "broadcast/testing/controller_rig.h"
#include "support/event_loop.h"
#include "support/scripted_tcp_server.h"

#include <QByteArray>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace zelvor::broadcast::testing {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using model::ConnectionStatus;
using model::ServerDestination;
using ContentType = model::StreamConfig::ContentType;
using Kind = ConnectionStatus::Kind;
using test::ScriptedTcpServer;

inline const QByteArray kAccepted = "HTTP/1.0 200 OK\r\n\r\n";
inline constexpr auto kDeadline = 20s;

/// An Icecast server played by a scripted peer that accepts every source.
struct FakeIcecast
{
    FakeIcecast()
    {
        server.setDefaultScript(ScriptedTcpServer::Script::answer(kAccepted));
        EXPECT_TRUE(server.listen());
    }

    /// What the source sent after its request head on that connection.
    QByteArray body(int connection = 0) const
    {
        const QByteArray all = server.received(connection);
        const qsizetype end = all.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : all.mid(end + 4);
    }

    ScriptedTcpServer server;
};

inline std::shared_ptr<ServerDestination>
destinationAt(const QString& name, quint16 port, ContentType codec, bool enabled = true)
{
    model::StreamConfig config;
    config.serverURL = u"127.0.0.1"_s;
    config.port = port;
    config.streamKey = u"hackme"_s;
    config.contentType = codec;
    config.bitrate = 96000;
    return std::make_shared<ServerDestination>(QUuid::createUuid(), config, name, enabled);
}

class BroadcastTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BroadcasterDependencies d = rig.dependencies(true);
        d.beginActivity = [this](const QString& reason) {
            activityReasons.append(reason);
            return std::make_unique<CountedActivity>(activities);
        };
        state = std::make_unique<BroadcasterState>(std::move(d));
        state->setDestinations({});
    }

    /// Counts the activities held.
    struct CountedActivity final : BroadcastActivity
    {
        explicit CountedActivity(int& count) : m_count(++count) {}
        ~CountedActivity() override { --m_count; }
        CountedActivity(const CountedActivity&) = delete;
        CountedActivity& operator=(const CountedActivity&) = delete;
        int& m_count;
    };

    bool waitFor(const std::function<bool()>& done)
    {
        return test::processEventsUntil(done, kDeadline);
    }

    Kind statusOf(const ServerDestination& destination) const
    {
        return destination.connectionStatus().kind;
    }

    /// Moves the manual clock a second at a time, letting the timers run.
    void advanceSeconds(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            rig.clock.advance(1s);
            test::processPendingEvents();
        }
    }

    Rig rig;
    std::unique_ptr<BroadcasterState> state;
    int activities = 0;
    QStringList activityReasons;
};

inline QStringList names(const model::ServerDestinationList& destinations)
{
    QStringList all;
    for (const auto& destination : destinations) {
        all.append(destination->name());
    }
    return all;
}

inline std::ptrdiff_t occurrences(const std::vector<QByteArray>& all, const QByteArray& one)
{
    return std::count(all.begin(), all.end(), one);
}

// The end of an Ogg stream: its last page carries the end-of-stream flag.
inline bool endsWithEndOfStream(const QByteArray& ogg)
{
    const qsizetype last = ogg.lastIndexOf("OggS");
    return last >= 0 && last + 5 < ogg.size() && (quint8(ogg.at(last + 5)) & 0x04) != 0;
}

} // namespace zelvor::broadcast::testing
