/*
 * Checks what the status bar shows for a given set of inputs, and how those inputs are read from
 * the controller. The first tests fill StatusBarInputs by hand and pass it to presentStatusBar, so
 * they need no controller. The fixture tests build a real BroadcasterState on a test rig and read
 * it with statusBarInputs. Those inputs are a snapshot, so a test takes them again after changing
 * the controller.
 */
#include "broadcast/testing/controller_rig.h"
#include "streaming/network_monitor.h"
#include "support/event_loop.h"
#include "ui/view_models/status_bar_presentation.h"

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using model::ConnectionStatus;
using streaming::InterfaceType;
using ContentType = model::StreamConfig::ContentType;

// A missing network outranks the connection status: even a connected live broadcast shows orange
// and "No Network". With the network up, the idle row reads "Ready", not a disconnected message.
TEST(StatusBarPresentationTest, TheDotAndTextPutALostNetworkFirst)
{
    const struct
    {
        const char* name;
        bool network;
        bool streaming;
        ConnectionStatus status;
        ThemeColor colour;
        const char16_t* text;
    } cases[] = {
        {"network down, idle",
         false,
         false,
         ConnectionStatus::disconnected(),
         ThemeColor::orange,
         u"No Network"},
        {"network down, live",
         false,
         true,
         ConnectionStatus::connected(),
         ThemeColor::orange,
         u"No Network"},
        {"idle", true, false, ConnectionStatus::disconnected(), ThemeColor::grey, u"Ready"},
        {"live", true, true, ConnectionStatus::connected(), ThemeColor::green, u"Connected"},
        {"connecting",
         true,
         true,
         ConnectionStatus::connecting(),
         ThemeColor::yellow,
         u"Connecting..."},
        {"reconnecting",
         true,
         true,
         ConnectionStatus::reconnecting(3, 10, 4.0),
         ThemeColor::yellow,
         u"Reconnecting... attempt 3/10"},
        {"failed",
         true,
         true,
         ConnectionStatus::error(u"All servers failed"_s),
         ThemeColor::red,
         u"Error: All servers failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh inputs for each row keep one case from leaking into the next; fields not set here
        // stay at their defaults.
        StatusBarInputs in;
        in.networkConnected = c.network;
        in.isStreaming = c.streaming;
        in.connectionStatus = c.status;
        const StatusBarPresentation out = presentStatusBar(in);
        EXPECT_EQ(out.statusColour, c.colour);
        EXPECT_EQ(out.statusText, QString::fromUtf16(c.text));
        // The label is built from the text just produced, so the spoken and the visible status
        // must stay in step.
        EXPECT_EQ(out.statusAccessibleLabel, u"Connection status: "_s + out.statusText);
    }
}

TEST(StatusBarPresentationTest, LiveItemsShowOnlyWhileLive)
{
    StatusBarInputs in;
    // Listeners, bitrate and network type are filled in before going live, so their items can be
    // absent only because isStreaming is false.
    in.listenerCount = 3;
    in.currentBitrate = 128'000;
    in.connectionType = InterfaceType::wifi;
    in.connectionTypeDescription = u"Wi-Fi"_s;
    StatusBarPresentation idle = presentStatusBar(in);
    EXPECT_FALSE(idle.recording || idle.listeners || idle.bitrate || idle.network);

    in.isStreaming = true;
    in.isRecording = true;
    const StatusBarPresentation out = presentStatusBar(in);
    // The first value of an item is empty for recording and bitrate, while listeners and network
    // carry a name there. The comparison covers all three values at once.
    EXPECT_EQ(out.recording, (StatusBarItem{{}, u"REC"_s, u"Recording active"_s}));
    EXPECT_EQ(out.listeners, (StatusBarItem{u"person.2"_s, u"3"_s, u"3 listeners"_s}));
    EXPECT_EQ(out.bitrate, (StatusBarItem{{}, u"128 kbps"_s, u"Bitrate: 128 kbps"_s}));
    EXPECT_EQ(out.network, (StatusBarItem{u"wifi"_s, u"Wi-Fi"_s, u"Network: Wi-Fi"_s}));

    // The network lost while live: the items stay, the network item says so.
    in.networkConnected = false;
    in.connectionTypeDescription = u"No Connection"_s;
    const StatusBarPresentation lost = presentStatusBar(in);
    EXPECT_EQ(lost.statusText, u"No Network"_s);
    EXPECT_TRUE(lost.recording && lost.listeners && lost.bitrate);
    // The connection type is still wifi at this point, so this text has to come from the
    // description. It differs on purpose from the "No Network" of the main status.
    EXPECT_EQ(lost.network->text, u"No Connection"_s);
}

// Bitrate is cut to whole thousands, not rounded: 127'999 gives 127 kbps. A bitrate of 0 still has
// an item, whereas 0 listeners has none.
TEST(StatusBarPresentationTest, ListenersFromOneAndBitrateTruncated)
{
    const struct
    {
        int listeners;
        int bitrate;
        const char16_t* listenerLabel; // none: no listener item
        const char16_t* bitrateText;
    } cases[] = {
        {0, 0, nullptr, u"0 kbps"},
        {1, 127'999, u"1 listener", u"127 kbps"},
        {2, 1'000, u"2 listeners", u"1 kbps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listeners);
        StatusBarInputs in;
        in.isStreaming = true;
        in.listenerCount = c.listeners;
        in.currentBitrate = c.bitrate;
        const StatusBarPresentation out = presentStatusBar(in);
        if (c.listenerLabel == nullptr) {
            EXPECT_FALSE(out.listeners);
        } else {
            // Guards the dereference below: an absent item ends the test here.
            ASSERT_TRUE(out.listeners);
            EXPECT_EQ(out.listeners->accessibleLabel, QString::fromUtf16(c.listenerLabel));
        }
        EXPECT_EQ(out.bitrate->text, QString::fromUtf16(c.bitrateText));
    }
}

// The badge order is AAC, MP3, Opus whatever order the codecs arrive in, and repeats collapse into
// one name. The fallback counts only when the list is empty: in the AAC row it is Opus and must
// not appear.
TEST(StatusBarPresentationTest, TheBadgeNamesEachCodecOnceInTextOrder)
{
    const struct
    {
        const char* name;
        std::vector<ContentType> codecs;
        ContentType fallback;
        const char16_t* text;
        const char16_t* label;
    } cases[] = {
        {"opus and mp3",
         {ContentType::opus, ContentType::mp3},
         ContentType::opus,
         u"MP3 + Opus (Ogg)",
         u"Codec: MP3 and Opus (Ogg)"},
        {"the same twice",
         {ContentType::aac, ContentType::aac},
         ContentType::opus,
         u"AAC (ADTS)",
         u"Codec: AAC (ADTS)"},
        {"all three",
         {ContentType::opus, ContentType::mp3, ContentType::aac},
         ContentType::opus,
         u"AAC (ADTS) + MP3 + Opus (Ogg)",
         u"Codec: AAC (ADTS) and MP3 and Opus (Ogg)"},
        {"none enabled", {}, ContentType::mp3, u"MP3", u"Codec: MP3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusBarInputs in;
        in.activeCodecs = c.codecs;
        in.fallbackCodec = c.fallback;
        const StatusBarItem badge = presentStatusBar(in).codecs;
        EXPECT_EQ(badge.text, QString::fromUtf16(c.text));
        EXPECT_EQ(badge.accessibleLabel, QString::fromUtf16(c.label));
    }
}

// The strip's inputs from the real controller and its network monitor.
class StatusBarStateTest : public ::testing::Test
{
protected:
    // Builds a destination with the given codec and enabled flag. Each one is made with the same
    // rig number, 1, so the tests tell them apart by codec and by place in the list.
    static std::shared_ptr<model::ServerDestination> withCodec(ContentType codec, bool enabled)
    {
        auto destination = broadcast::testing::Rig::localDestination(1, enabled);
        destination->editConfig(
            [codec](model::StreamConfig& config) { config.contentType = codec; });
        return destination;
    }

    // The rig must be declared before the state: it is needed to make the state, and since members
    // are destroyed in reverse order it also outlives it.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
};

TEST_F(StatusBarStateTest, CodecsComeFromEnabledDestinationsAndTheFirstOtherwise)
{
    state->setDestinations({});
    StatusBarInputs in = statusBarInputs(*state);
    EXPECT_TRUE(in.activeCodecs.empty());
    EXPECT_EQ(in.fallbackCodec, ContentType::opus);

    // The disabled MP3 destination comes first and the enabled AAC one second, which separates the
    // two rules: active codecs look at the enabled flag, the fallback only at the position.
    state->setDestinations({withCodec(ContentType::mp3, false), withCodec(ContentType::aac, true)});
    in = statusBarInputs(*state);
    EXPECT_EQ(in.activeCodecs, std::vector{ContentType::aac});
    EXPECT_EQ(in.fallbackCodec, ContentType::mp3);

    // With the second destination off too, no codec is active, so the badge falls back to the
    // first destination's MP3 although that one is disabled.
    state->destinations()[1]->setEnabled(false);
    EXPECT_EQ(presentStatusBar(statusBarInputs(*state)).codecs.text, u"MP3"_s);
}

TEST_F(StatusBarStateTest, TheNetworkIsTheControllersMonitor)
{
    EXPECT_TRUE(statusBarInputs(*state).networkConnected);
    // The loss is reported through the rig's network path and reaches the monitor by way of the
    // event loop. The test therefore runs events until the monitor has changed; inputs read
    // earlier could still say connected.
    rig.path.deliver({false, std::nullopt});
    ASSERT_TRUE(
        test::processEventsUntil([this] { return !state->networkMonitor().isConnected(); }));
    const StatusBarInputs in = statusBarInputs(*state);
    EXPECT_FALSE(in.networkConnected);
    EXPECT_EQ(in.connectionTypeDescription, u"No Connection"_s);
}

} // namespace
} // namespace zelvor::ui
