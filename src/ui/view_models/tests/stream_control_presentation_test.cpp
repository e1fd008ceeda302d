/*
 * Checks the broadcast control panel: its button, reconnect banner, live summary and destination
 * rows, and the observer that reports destination edits. The plain tests build StreamControlInputs
 * with the helpers below and look at what presentStreamControl makes of them. The fixture tests
 * work on a real BroadcasterState from a test rig, read through streamControlInputs or driven by
 * pressBroadcastButton. Inputs are a snapshot of the controller, so they have to be read again
 * after a change. The observer is the part that tells of edits by itself, through a signal.
 */
#include "broadcast/testing/controller_rig.h"
#include "ui/view_models/connection_status_colour.h"
#include "ui/view_models/destination_list_observer.h"
#include "ui/view_models/stream_control_presentation.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using model::ConnectionStatus;
using Destination = StreamControlDestination;

// Each call makes a new id, so two destinations with equal names and statuses still differ, and
// rows can be matched to their inputs by id.
Destination destination(const QString& name,
                        const ConnectionStatus& status,
                        int listeners = 0,
                        std::optional<QString> lastError = std::nullopt)
{
    return {QUuid::createUuid(), name, status, listeners, std::move(lastError)};
}

// Inputs for a running broadcast. The overall status is given apart from the destinations and is
// not derived from them, so a test can make the two disagree. Start permission, total listener
// count and countdown stay at their defaults unless the test sets them.
StreamControlInputs live(std::vector<Destination> destinations,
                         const ConnectionStatus& overall = ConnectionStatus::connected())
{
    StreamControlInputs in;
    in.isStreaming = true;
    in.connectionStatus = overall;
    in.destinations = std::move(destinations);
    in.formattedDuration = u"05:07"_s;
    return in;
}

// Connecting and reconnecting share yellow; the attempt numbers and the delay do not affect the
// colour.
TEST(StreamControlPresentationTest, StatusColoursFollowTheOneRule)
{
    const struct
    {
        ConnectionStatus status;
        ThemeColor colour;
    } cases[] = {
        {ConnectionStatus::connected(), ThemeColor::green},
        {ConnectionStatus::connecting(), ThemeColor::yellow},
        {ConnectionStatus::reconnecting(1, 10, 2.0), ThemeColor::yellow},
        {ConnectionStatus::error(u"Refused"_s), ThemeColor::red},
        {ConnectionStatus::disconnected(), ThemeColor::grey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.displayText().toStdString());
        EXPECT_EQ(connectionStatusColour(c.status), c.colour);
    }
}

// isStreaming picks the action, colour and texts; canStart matters only while idle, where it
// decides whether the button is enabled. If it also applied while live, the third row would leave
// a running broadcast that could not be stopped.
TEST(StreamControlPresentationTest, TheButtonStartsWhenItMayAndAlwaysStopsALiveBroadcast)
{
    const struct
    {
        bool isStreaming;
        bool canStart;
        BroadcastButtonAction action;
        bool enabled;
        ThemeColor fill;
        const char16_t* title;
        const char16_t* help;
        const char16_t* hint;
    } cases[] = {
        {false,
         false,
         BroadcastButtonAction::start,
         false,
         ThemeColor::accent,
         u"Start Broadcasting",
         u"Start broadcasting to the server (Ctrl+B)",
         u"Begins broadcasting to configured servers"},
        {false,
         true,
         BroadcastButtonAction::start,
         true,
         ThemeColor::accent,
         u"Start Broadcasting",
         u"Start broadcasting to the server (Ctrl+B)",
         u"Begins broadcasting to configured servers"},
        // Destinations edited during the broadcast so that none could start one now.
        {true,
         false,
         BroadcastButtonAction::stop,
         true,
         ThemeColor::red,
         u"Stop Broadcasting",
         u"Stop the current broadcast (Ctrl+B)",
         u"Stops the current broadcast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.isStreaming << c.canStart);
        StreamControlInputs in;
        in.isStreaming = c.isStreaming;
        in.canStartStreaming = c.canStart;
        const BroadcastButtonPresentation button = presentStreamControl(in).button;
        EXPECT_EQ(button.action, c.action);
        EXPECT_EQ(button.enabled, c.enabled);
        EXPECT_EQ(button.fill, c.fill);
        EXPECT_EQ(button.title, QString::fromUtf16(c.title));
        // Screen readers get the same words as the visible title, for both actions.
        EXPECT_EQ(button.accessibleLabel, button.title);
        EXPECT_EQ(button.help, QString::fromUtf16(c.help));
        EXPECT_EQ(button.accessibleHint, QString::fromUtf16(c.hint));
        EXPECT_EQ(button.shortcutBadge, u"Ctrl+B"_s);
    }
}

TEST(StreamControlPresentationTest, TheBannerFollowsTheOverallStatusAndCountsDownFromOneSecond)
{
    StreamControlInputs in = live({}, ConnectionStatus::connected());
    EXPECT_FALSE(presentStreamControl(in).banner);

    in.connectionStatus = ConnectionStatus::reconnecting(3, 10, 8.0);
    // The status carries a delay of 8.0 while the countdown is 0, and no countdown text is
    // expected. The text therefore comes from reconnectCountdown, not from the delay in the
    // status.
    in.reconnectCountdown = 0;
    auto banner = presentStreamControl(in).banner;
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, u"Reconnecting..."_s);
    EXPECT_FALSE(banner->countdownText);
    EXPECT_TRUE(banner->failing.empty());
    EXPECT_EQ(banner->retryHelp, u"Retry the connection immediately without waiting"_s);
    EXPECT_EQ(banner->cancelHelp, u"Cancel reconnection attempts"_s);

    in.reconnectCountdown = 8;
    EXPECT_EQ(presentStreamControl(in).banner->countdownText, u"Retrying in 8s"_s);

    // Still shown once the broadcast is over, for as long as the overall status says so.
    in.isStreaming = false;
    const StreamControlPresentation idle = presentStreamControl(in);
    EXPECT_TRUE(idle.banner);
    EXPECT_FALSE(idle.showsLiveStatus);
    EXPECT_TRUE(idle.destinations.empty());
}

// Either sign is enough for a place in the list: a reconnecting status gives the attempt text, a
// last error gives the error text. Studio A has only the error, Backup only the attempt, and Relay
// has both. Main has neither and is left out.
TEST(StreamControlPresentationTest, FailingDestinationsAreThoseReconnectingOrWithALastError)
{
    const StreamControlInputs in =
        live({destination(u"Studio A"_s, ConnectionStatus::error(u"Refused"_s), 0, u"Refused"_s),
              destination(u"Main"_s, ConnectionStatus::connected(), 4),
              destination(u"Backup"_s, ConnectionStatus::reconnecting(2, 10, 4.0)),
              destination(u"Relay"_s, ConnectionStatus::reconnecting(5, 10, 4.0), 0, u"Lost"_s)},
             ConnectionStatus::reconnecting(2, 10, 4.0));
    const auto banner = presentStreamControl(in).banner;
    ASSERT_TRUE(banner);
    // Input order is kept, so the expected rows take ids 0, 2 and 3. The dash belongs to the error
    // text itself, and a missing part is nullopt rather than an empty string.
    const std::vector<FailingDestinationRow> expected{
        {in.destinations[0].id, u"Studio A"_s, u"\u2014 Refused"_s, std::nullopt},
        {in.destinations[2].id, u"Backup"_s, std::nullopt, u"Attempt 2/10"_s},
        {in.destinations[3].id, u"Relay"_s, u"\u2014 Lost"_s, u"Attempt 5/10"_s},
    };
    EXPECT_EQ(banner->failing, expected);
}

// A lone connected destination reads "Connected", several that are all connected read "All 3
// connected", and a part of them reads "2/3 connected". With none connected, the overall status
// supplies the text, which also covers a live broadcast with no destinations.
TEST(StreamControlPresentationTest, TheSummaryCountsConnectedDestinations)
{
    const auto connected = ConnectionStatus::connected();
    const auto connecting = ConnectionStatus::connecting();
    const auto failed = ConnectionStatus::error(u"Refused"_s);
    const struct
    {
        const char* name;
        std::vector<Destination> destinations;
        ConnectionStatus overall;
        const char16_t* text;
        // The dot follows the overall status, not the count: two of three is still green because
        // the overall status is connected, although B has failed.
        ThemeColor dot;
    } cases[] = {
        {"one of one",
         {destination(u"A"_s, connected)},
         connected,
         u"Connected",
         ThemeColor::green},
        {"three of three",
         {destination(u"A"_s, connected),
          destination(u"B"_s, connected),
          destination(u"C"_s, connected)},
         connected,
         u"All 3 connected",
         ThemeColor::green},
        {"two of three",
         {destination(u"A"_s, connected),
          destination(u"B"_s, failed),
          destination(u"C"_s, connected)},
         connected,
         u"2/3 connected",
         ThemeColor::green},
        {"none of two",
         {destination(u"A"_s, connecting), destination(u"B"_s, connecting)},
         connecting,
         u"Connecting...",
         ThemeColor::yellow},
        {"none enabled", {}, ConnectionStatus::disconnected(), u"Disconnected", ThemeColor::grey},
        {"all failed",
         {destination(u"A"_s, failed)},
         ConnectionStatus::error(u"All servers failed"_s),
         u"Error: All servers failed",
         ThemeColor::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamControlPresentation out = presentStreamControl(live(c.destinations, c.overall));
        EXPECT_TRUE(out.showsLiveStatus);
        // Every destination keeps its row, whether connected, connecting or failed.
        EXPECT_EQ(out.destinations.size(), c.destinations.size());
        EXPECT_EQ(out.status.statusText, QString::fromUtf16(c.text));
        EXPECT_EQ(out.status.dotColour, c.dot);
    }
}

TEST(StreamControlPresentationTest, DestinationRowsNameTheirListenersFromOne)
{
    StreamControlInputs in = live({destination(u"Main Server"_s, ConnectionStatus::connected(), 12),
                                   destination(u"Backup"_s, ConnectionStatus::connected(), 1),
                                   destination(u"Relay"_s, ConnectionStatus::connecting(), 0)});
    // The total is set to 0 although the rows hold 12 and 1. The summary must show the total it is
    // given and not add up the rows.
    in.listenerCount = 0;
    in.formattedDuration = u"1:02:03"_s;
    const StreamControlPresentation out = presentStreamControl(in);
    // The rows are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(out.destinations.size(), 3U);

    const DestinationStatusRow& main = out.destinations[0];
    EXPECT_EQ(main.id, in.destinations[0].id);
    EXPECT_EQ(main.dotColour, ThemeColor::green);
    EXPECT_EQ(main.listenerCount, u"12"_s);
    EXPECT_EQ(main.listenerAccessibleLabel, u"12 listeners"_s);
    EXPECT_EQ(main.accessibleLabel, u"Main Server, Connected, 12 listeners"_s);
    // The rows say "listeners" even for one.
    EXPECT_EQ(out.destinations[1].accessibleLabel, u"Backup, Connected, 1 listeners"_s);
    const DestinationStatusRow& relay = out.destinations[2];
    // A destination without listeners has no count at all, and its accessible label ends after the
    // status.
    EXPECT_FALSE(relay.listenerCount);
    EXPECT_EQ(relay.statusText, u"Connecting..."_s);
    EXPECT_EQ(relay.dotColour, ThemeColor::yellow);
    EXPECT_EQ(relay.accessibleLabel, u"Relay, Connecting..."_s);

    // The summary shows the total even at none.
    EXPECT_EQ(out.status.listenerCount, u"0"_s);
    EXPECT_EQ(out.status.listenerAccessibleLabel, u"0 total listeners"_s);
    EXPECT_EQ(out.status.duration, u"1:02:03"_s);
    EXPECT_EQ(out.status.durationAccessibleLabel, u"Stream duration 1:02:03"_s);
}

// The panel over the real controller, with the rig's sound server, keyring, clock and network.
class StreamControlStateTest : public ::testing::Test
{
protected:
    // Declared before the state, which is made from it and, being destroyed first, never outlives
    // it.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
};

TEST_F(StreamControlStateTest, InputsTakeTheEnabledDestinationsWithTheirRunTimeValues)
{
    // The disabled destination sits between the two enabled ones, so leaving it out must close the
    // gap: the third destination arrives at index 1.
    auto first = broadcast::testing::Rig::localDestination(1);
    auto off = broadcast::testing::Rig::localDestination(2, false);
    auto second = broadcast::testing::Rig::localDestination(3);
    second->setName(u"Backup"_s);
    state->setDestinations({first, off, second});
    // Run-time values, which the controller changes without telling anyone.
    second->setConnectionStatus(ConnectionStatus::reconnecting(2, 10, 4.0));
    second->listenerCount = 7;
    second->lastErrorMessage = u"Lost"_s;

    // Read after the run-time values were set, since the inputs are copied together at the moment
    // of the call.
    const StreamControlInputs in = streamControlInputs(*state);
    ASSERT_EQ(in.destinations.size(), 2U);
    EXPECT_EQ(in.destinations[0].id, first->id());
    const Destination& backup = in.destinations[1];
    EXPECT_EQ(backup.id, second->id());
    EXPECT_EQ(backup.name, u"Backup"_s);
    EXPECT_EQ(backup.status, ConnectionStatus::reconnecting(2, 10, 4.0));
    EXPECT_EQ(backup.listenerCount, 7);
    EXPECT_EQ(backup.lastErrorMessage, u"Lost"_s);
    EXPECT_FALSE(in.isStreaming);
    EXPECT_TRUE(in.canStartStreaming);
    EXPECT_EQ(in.formattedDuration, u"00:00"_s);
    // The destinations are unchanged, so taking away the selected source is by itself enough to
    // forbid a start.
    state->setSelectedSource(std::nullopt);
    EXPECT_FALSE(streamControlInputs(*state).canStartStreaming);
}

// While live the rows are the running broadcast's destinations: one switched off stays until the
// stop, one switched on waits for the next broadcast.
TEST_F(StreamControlStateTest, WhileLiveTheRowsAreTheBroadcastsDestinations)
{
    auto staying = broadcast::testing::Rig::localDestination(1);
    auto waiting = broadcast::testing::Rig::localDestination(2, false);
    state->setDestinations({staying, waiting});
    // The start has to come before the two edits below, because it fixes which destinations the
    // broadcast uses. Made earlier, the edits would simply change the selection.
    state->startBroadcasting();
    ASSERT_TRUE(state->isStreaming());
    staying->setEnabled(false);
    waiting->setEnabled(true);

    const StreamControlInputs in = streamControlInputs(*state);
    ASSERT_EQ(in.destinations.size(), 1U);
    EXPECT_EQ(in.destinations[0].id, staying->id());
    // After the stop the rows follow the enabled flags again: the destination switched off
    // disappears and the one switched on takes its place.
    state->stopBroadcasting();
    ASSERT_EQ(streamControlInputs(*state).destinations.size(), 1U);
    EXPECT_EQ(streamControlInputs(*state).destinations[0].id, waiting->id());
}

// pressBroadcastButton gets only the controller, so the choice between start and stop rests on the
// state at the press and not on what the button showed earlier. The same call starts a broadcast
// and then stops it.
TEST_F(StreamControlStateTest, TheButtonDecidesWhenPressed)
{
    // With a source selected, the empty destination list is the one thing in the way, and the
    // error has to name it.
    state->setSelectedSource(model::AudioSource::systemWide());
    state->setDestinations({});
    // Pressed without a destination: the controller reports it, and nothing starts.
    pressBroadcastButton(*state);
    EXPECT_FALSE(state->isStreaming());
    EXPECT_EQ(state->lastError(), u"No enabled server destinations"_s);

    state->setDestinations({broadcast::testing::Rig::localDestination(1)});
    pressBroadcastButton(*state);
    EXPECT_TRUE(state->isStreaming());
    pressBroadcastButton(*state);
    EXPECT_FALSE(state->isStreaming());
}

TEST_F(StreamControlStateTest, TheObserverFollowsEditsOfTheDestinationsInTheList)
{
    auto first = broadcast::testing::Rig::localDestination(1);
    state->setDestinations({first});
    DestinationListObserver observer(*state);
    // The spy is attached after the first list was set, so it counts only what follows.
    QSignalSpy changed(&observer, &DestinationListObserver::changed);

    first->setName(u"Studio"_s);
    first->setEnabled(false);
    first->editConfig([](model::StreamConfig& config) {
        config.contentType = model::StreamConfig::ContentType::mp3;
    });
    // One signal for each edit: the name, the enabled flag and the configuration.
    EXPECT_EQ(changed.count(), 3);

    // A new list: its destinations are followed, the one left out no longer is.
    auto second = broadcast::testing::Rig::localDestination(2);
    // Replacing the list is one change, so the count goes from 3 to 4.
    state->setDestinations({second});
    EXPECT_EQ(changed.count(), 4);
    // The test still holds the removed destination and can rename it. The count staying at 4 shows
    // that the observer let go of it, and the next rename shows that it took up the new one.
    first->setName(u"Gone"_s);
    EXPECT_EQ(changed.count(), 4);
    second->setName(u"Backup"_s);
    EXPECT_EQ(changed.count(), 5);
}

} // namespace
} // namespace zelvor::ui
