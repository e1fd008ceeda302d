/*
 * Tests the start and stop button, the destination rows, the reconnect banner and the status strip
 * against a controller that talks to a scripted TCP server. A user action or a server event
 * changes the state, the pending events are processed, and then the test reads presentation() or
 * the widgets themselves. The destination is shared between the test and the controller, so an
 * edit made through the test's pointer is an edit of the live one. The rig's clock moves when a
 * test advances it, while waits for the network run the event loop until a condition holds.
 */
#include "broadcast/testing/controller_rig.h"
#include "support/event_loop.h"
#include "support/scripted_tcp_server.h"
#include "ui/main_window/broadcast_button.h"
#include "ui/main_window/status_bar_view.h"
#include "ui/main_window/stream_control_view.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using Kind = model::ConnectionStatus::Kind;

// The panel and the status strip over the real controller, with a local server in place of
// Icecast and the rig's manual clock.
class StreamControlViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.setDefaultScript(test::ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
        ASSERT_TRUE(server.listen());
        // The port is known only once the server listens, so the destination is made after
        // listen().
        destination = broadcast::testing::Rig::localDestination(server.port());
        destination->setName(u"Main"_s);
        state->setDestinations({destination});
        state->setSelectedSource(model::AudioSource::systemWide());
        panel.resize(kWidth, panel.sizeHint().height());
        panel.show();
        test::processPendingEvents();
    }

    BroadcastButton& button() { return *panel.findChild<BroadcastButton*>(); }

    QPushButton* bannerButton(const QString& text)
    {
        const auto buttons = panel.findChildren<QPushButton*>();
        const auto found = std::find_if(
            buttons.begin(), buttons.end(), [&](QPushButton* b) { return b->text() == text; });
        return found == buttons.end() ? nullptr : *found;
    }

    // The click only starts the attempt; the result tells whether the state reached connected
    // while events were processed.
    bool goLive()
    {
        QTest::mouseClick(&button(), Qt::LeftButton);
        return test::processEventsUntil(
            [this] { return state->connectionStatus().kind == Kind::connected; });
    }

    // The script changes before the connection is closed, so an attempt to reconnect is dropped
    // instead of answered with 200 OK. The newest connection has index connectionCount() - 1,
    // which is 0 after a single goLive().
    bool loseServer()
    {
        server.setDefaultScript(test::ScriptedTcpServer::Script::closeAtOnce());
        server.close(server.connectionCount() - 1);
        return test::processEventsUntil(
            [this] { return state->connectionStatus().kind == Kind::reconnecting; });
    }

    // Advances the clock first and then processes events, so that work queued by the tick has
    // reached the panel on return.
    void advanceOneSecond()
    {
        rig.clock.advance(std::chrono::seconds(1));
        test::processPendingEvents();
    }

    static constexpr int kWidth = 448;

    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    test::ScriptedTcpServer server;
    std::shared_ptr<model::ServerDestination> destination;
    StreamControlView panel{*state};
};

TEST_F(StreamControlViewTest, TheButtonFollowsTheSettingsAndStartsAndStops)
{
    ASSERT_TRUE(button().isEnabled());
    // An edit of the destination in place reaches the button.
    destination->editConfig([](model::StreamConfig& config) { config.streamKey.clear(); });
    test::processPendingEvents();
    EXPECT_FALSE(button().isEnabled());
    destination->editConfig([](model::StreamConfig& config) { config.streamKey = u"hackme"_s; });
    test::processPendingEvents();
    ASSERT_TRUE(button().isEnabled());

    ASSERT_TRUE(goLive());
    test::processPendingEvents();
    EXPECT_EQ(button().accessibleName(), u"Stop Broadcasting"_s);
    EXPECT_TRUE(panel.presentation().showsLiveStatus);
    ASSERT_EQ(panel.presentation().destinations.size(), 1U);
    EXPECT_EQ(panel.presentation().destinations[0].statusText, u"Connected"_s);

    // The keyboard reaches it as well.
    button().setFocus();
    QTest::keyClick(&button(), Qt::Key_Space);
    // The state has stopped as soon as the key click returns, but the label and the presentation
    // are read after the pending events have run.
    EXPECT_FALSE(state->isStreaming());
    test::processPendingEvents();
    EXPECT_EQ(button().accessibleName(), u"Start Broadcasting"_s);
    EXPECT_FALSE(panel.presentation().showsLiveStatus);
}

TEST_F(StreamControlViewTest, ADestinationsSilentChangeShowsAtTheNextSecond)
{
    ASSERT_TRUE(goLive());
    test::processPendingEvents();
    // The controller changes a destination's run-time values without a signal.
    destination->listenerCount = 3;
    destination->lastErrorMessage = u"Slow"_s;
    test::processPendingEvents();
    // Processing events alone must not show the new count; it waits for the clock's tick.
    EXPECT_FALSE(panel.presentation().destinations[0].listenerCount);

    advanceOneSecond();
    const DestinationStatusRow& row = panel.presentation().destinations[0];
    EXPECT_EQ(row.listenerCount, u"3"_s);
    // The error text set above stays out of the label while the destination is connected.
    EXPECT_EQ(row.accessibleLabel, u"Main, Connected, 3 listeners"_s);
}

TEST_F(StreamControlViewTest, AStoredAddressThatIsRefusedShowsWhyInItsRowWithoutWideningThePanel)
{
    // Stored before the settings refused zero-padded numbers: never tried, and the reason is the
    // row's status, cut to the panel's width rather than widening it.
    auto padded = broadcast::testing::Rig::localDestination(server.port());
    padded->setName(u"Backup"_s);
    padded->editConfig([](model::StreamConfig& config) { config.serverURL = u"127.0.0.010"_s; });
    state->setDestinations({destination, padded});
    ASSERT_TRUE(goLive());
    const QString reason = u"Error: Numbers with zeros in front read as another address: write it "
                           u"as 127.0.0.10"_s;
    ASSERT_TRUE(test::processEventsUntil([&] {
        // The size is tested first because the second row may not exist yet when the condition
        // first runs.
        return panel.presentation().destinations.size() == 2 &&
               panel.presentation().destinations[1].statusText == reason;
    }));
    test::processPendingEvents();
    // Both destinations use the same port, so a second connection here would mean that the padded
    // address had been tried.
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_LE(panel.minimumSizeHint().width(), kWidth);
}

TEST_F(StreamControlViewTest, TheBannerButtonsRetryAndCancel)
{
    ASSERT_TRUE(goLive());
    ASSERT_TRUE(loseServer());
    test::processPendingEvents();
    ASSERT_TRUE(panel.presentation().banner);
    QPushButton* retry = bannerButton(u"Retry Now"_s);
    QPushButton* cancel = bannerButton(u"Cancel"_s);
    ASSERT_TRUE(retry && cancel);
    EXPECT_TRUE(retry->isVisible());
    // The countdown must be running before the click, or the zero checked after it would prove
    // nothing.
    ASSERT_GE(state->reconnectCountdown(), 1);

    // Retrying at once ends the countdown.
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(state->reconnectCountdown(), 0);

    // The server still closes each connection at once, so the retry leads back to reconnecting,
    // the state in which Cancel is clicked.
    test::processEventsUntil(
        [this] { return state->connectionStatus().kind == Kind::reconnecting; });
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(state->connectionStatus().kind, Kind::disconnected);
    test::processPendingEvents();
    EXPECT_FALSE(panel.presentation().banner);
    EXPECT_FALSE(retry->isVisible());
    // Cancel ends the reconnecting but not the broadcast, so isStreaming() stays true while the
    // status is disconnected.
    EXPECT_TRUE(state->isStreaming());
}

TEST_F(StreamControlViewTest, TheStatusStripFollowsTheNetworkAndTheDestinations)
{
    StatusBarView strip(*state);
    strip.show();
    test::processPendingEvents();
    EXPECT_EQ(strip.presentation().statusText, u"Ready"_s);
    EXPECT_EQ(strip.presentation().codecs.text, u"Opus (Ogg)"_s);

    destination->editConfig([](model::StreamConfig& config) {
        config.contentType = model::StreamConfig::ContentType::mp3;
    });
    rig.path.deliver({false, std::nullopt});
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return strip.presentation().statusText == u"No Network"_s; }));
    EXPECT_EQ(strip.presentation().statusColour, ThemeColor::orange);
    EXPECT_EQ(strip.presentation().codecs.text, u"MP3"_s);

    // The path comes back before going live, so that the strip can name the interface once
    // connected.
    rig.path.deliver({true, streaming::InterfaceType::wiredEthernet});
    ASSERT_TRUE(goLive());
    test::processPendingEvents();
    ASSERT_TRUE(strip.presentation().network);
    EXPECT_EQ(strip.presentation().network->text, u"Ethernet"_s);
    EXPECT_EQ(strip.presentation().statusText, u"Connected"_s);
}

} // namespace
} // namespace zelvor::ui
