// The microphone and mixer routes against a controller on the test rig: a sound server in memory
// with two microphones ("mic.usb", "mic.builtin") and an output monitor, which is no microphone.

#include "api/tests/route_test_requests.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/testing/controller_rig.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zelvor::api {
namespace {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterState;
using broadcast::testing::Rig;
using testing::bodyText;
using testing::jsonText;
using testing::normalizedJSON;
using testing::request;
using testing::storedSettings;

/// The devices as GET /mic lists them.
constexpr const char* kDevicesJSON = R"([{"id":10,"name":"USB Microphone","uid":"mic.usb"},
                                          {"id":12,"name":"Built-in Microphone","uid":"mic.builtin"}])";

// Fixture for the /mic and /mixer tests. A route is called through request(), and model() then
// reads the controller's getters and the stored settings directly, so an answer is checked against
// something other than itself. The table tests put a new controller from the same rig into state
// for each row.
class MicrophoneRoutesTest : public ::testing::Test
{
protected:
    MicrophoneRoutesTest()
    {
        state = rig.make();
        state->setSelectedMicDeviceUID(u"mic.usb"_s);
    }

    /// The microphone and mixer settings and the stored device choice.
    std::string model() const
    {
        const std::optional<QString>& uid = state->selectedMicDeviceUID();
        // An invalid QVariant means the key is absent, which the snapshot shows as null. A row
        // that clears the choice therefore expects it to be gone from the settings, not saved as
        // empty text.
        const QVariant stored = rig.settings.value(u"selectedMicDeviceUID"_s);
        return jsonText({
            {u"enabled"_s, state->micEnabled()},
            {u"muted"_s, state->micMuted()},
            {u"micGain"_s, double(state->micGain())},
            {u"systemGain"_s, double(state->systemGain())},
            {u"duckingEnabled"_s, state->duckingEnabled()},
            {u"duckAmount"_s, double(state->duckAmount())},
            {u"deviceUID"_s, uid ? QJsonValue(*uid) : QJsonValue()},
            {u"storedDeviceUID"_s, stored.isValid() ? QJsonValue(stored.toString()) : QJsonValue()},
        });
    }

    /// The model as it starts, with `changes` over it.
    std::string modelWith(const char* changes) const
    {
        // The base is the live model, so this has to be called before the request under test;
        // called afterwards it would take the result as its own expectation. With a start gain of
        // 1, the changes {"micGain":0.5} give the same snapshot with 0.5 in that one field.
        QJsonObject expected = QJsonDocument::fromJson(model().c_str()).object();
        const QJsonObject changed = QJsonDocument::fromJson(changes).object();
        // insert() overwrites a key that exists and adds one that does not, so a misspelt field in
        // a row becomes an extra member and fails the comparison.
        for (auto it = changed.begin(); it != changed.end(); ++it) {
            expected.insert(it.key(), it.value());
        }
        return jsonText(expected);
    }

    // Refused rows compare this before and after the request, which can catch a write to a key
    // that model() does not report.
    QByteArray settingsFile()
    {
        return storedSettings(rig.settings, rig.dir.filePath(u"settings.ini"_s));
    }

    // Declared ahead of state: members are destroyed in reverse order, so the last controller goes
    // before the rig it was made from.
    Rig rig;
    std::unique_ptr<BroadcasterState> state;
};

TEST_F(MicrophoneRoutesTest, TheReadRoutesShowTheMicrophoneAndTheMixer)
{
    state->setMicGain(0.3F);
    state->setDuckAmount(0.25F);
    const ApiResponse mic = request(*state, "GET", "/mic");
    EXPECT_EQ(mic.status, 200);
    // Gains are single precision, widened as they are: a stored 0.3 reads 0.30000001192092896.
    EXPECT_EQ(bodyText(mic),
              normalizedJSON((R"({"enabled":false,"muted":false,"gain":0.30000001192092896,
                                  "deviceUID":"mic.usb","devices":)" +
                              std::string(kDevicesJSON) + "}")
                                 .c_str()));

    state->setSelectedMicDeviceUID(std::nullopt);
    // value() gives Undefined for a missing key, which is not equal to Null, so this also requires
    // deviceUID to be present in the answer.
    EXPECT_EQ(request(*state, "GET", "/mic").body->value(u"deviceUID"_s), QJsonValue::Null)
        << "the system's default input device";

    const ApiResponse mixer = request(*state, "GET", "/mixer");
    EXPECT_EQ(mixer.status, 200);
    EXPECT_EQ(bodyText(mixer),
              normalizedJSON(R"({"systemGain":1,"micGain":0.30000001192092896,"micEnabled":false,
                                 "micMuted":false,"duckingEnabled":false,"duckAmount":0.25})"));
}

// Each row starts from the microphone off, unmuted, at gain 1, on "mic.usb" (stored).
TEST_F(MicrophoneRoutesTest, SettingTheMicrophone)
{
    // The changes are laid over the start model, so fields a row leaves out must stay as they
    // were. A null error means the request is expected to succeed.
    struct Row
    {
        const char* name;
        const char* body;
        int status;
        const char* changes; // the model's fields that change ({} for none)
        const char* error = nullptr;
    };
    // Of two names for one setting, the first wins if its value is usable, as with enabled over
    // micEnabled. For the device, the mere presence of deviceUID hides device, even when its value
    // is the number 12. Gains out of range are clamped and not refused, so 1.5 becomes 1 and -0.2
    // becomes 0.
    const Row rows[] = {
        {"gain above 1", R"({"gain":1.5})", 200, R"({"micGain":1})"},
        {"gain below 0", R"({"gain":-0.2})", 200, R"({"micGain":0})"},
        {"gain 0", R"({"gain":0})", 200, R"({"micGain":0})"},
        {"gain 1", R"({"gain":1})", 200, R"({"micGain":1})"},
        {"a gain as text counts as absent",
         R"({"gain":"0.7","micGain":0.5})",
         200,
         R"({"micGain":0.5})"},
        {"enabled before micEnabled",
         R"({"enabled":true,"micEnabled":false})",
         200,
         R"({"enabled":true})"},
        {"micEnabled when enabled is no flag",
         R"({"enabled":"yes","micEnabled":1})",
         200,
         R"({"enabled":true})"},
        {"muted as a number", R"({"muted":1})", 200, R"({"muted":true})"},
        {"micMuted", R"({"micMuted":true})", 200, R"({"muted":true})"},
        {"muted before micMuted", R"({"muted":false,"micMuted":true})", 200, "{}"},
        {"deviceUID null: the default device",
         R"({"deviceUID":null})",
         200,
         R"({"deviceUID":null,"storedDeviceUID":null})"},
        {"device \"default\" in any case",
         R"({"device":"DeFault"})",
         200,
         R"({"deviceUID":null,"storedDeviceUID":null})"},
        {"a blank deviceUID",
         R"({"deviceUID":" \n\t"})",
         200,
         R"({"deviceUID":null,"storedDeviceUID":null})"},
        {"a device by its uid",
         R"({"deviceUID":"mic.builtin"})",
         200,
         R"({"deviceUID":"mic.builtin","storedDeviceUID":"mic.builtin"})"},
        {"a uid with blanks around it",
         R"({"device":" mic.builtin\n"})",
         200,
         R"({"deviceUID":"mic.builtin","storedDeviceUID":"mic.builtin"})"},
        {"deviceUID before device",
         R"({"deviceUID":"mic.builtin","device":"typo"})",
         200,
         R"({"deviceUID":"mic.builtin","storedDeviceUID":"mic.builtin"})"},
        {"a number as deviceUID leaves the device", R"({"deviceUID":12})", 200, "{}"},
        {"deviceUID present hides device", R"({"deviceUID":12,"device":"mic.builtin"})", 200, "{}"},
        {"everything at once",
         R"({"enabled":true,"muted":true,"gain":0.25,"deviceUID":"mic.builtin"})",
         200,
         R"({"enabled":true,"muted":true,"micGain":0.25,"deviceUID":"mic.builtin",
             "storedDeviceUID":"mic.builtin"})"},
        {"an empty body", "{}", 200, "{}"},
        {"a uid differing in case",
         R"({"deviceUID":"MIC.USB"})",
         404,
         "{}",
         "Microphone device not found"},
        {"an output's monitor is no microphone",
         R"({"deviceUID":"out.monitor"})",
         404,
         "{}",
         "Microphone device not found"},
        // Refused before anything is applied: the caller is told "not found", so the microphone
        // must not be on air.
        {"an unknown device with other members",
         R"({"enabled":true,"gain":0,"device":"typo"})",
         404,
         "{}",
         "Microphone device not found"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The right-hand side runs first, so the new controller exists before the previous one is
        // destroyed.
        state = rig.make();
        state->setSelectedMicDeviceUID(u"mic.usb"_s);
        const std::string expected = modelWith(row.changes);
        const QByteArray settingsBefore = settingsFile();

        const ApiResponse answer = request(*state, "POST", "/mic", row.body);
        EXPECT_EQ(answer.status, row.status);
        // Checked for refused rows too: their changes are {}, so a 404 must leave the flags, gains
        // and device as they were.
        EXPECT_EQ(model(), expected);
        if (row.error) {
            EXPECT_EQ(bodyText(answer), jsonText({{u"error"_s, QString::fromUtf8(row.error)}}));
            EXPECT_EQ(settingsFile(), settingsBefore);
            // A refused answer carries the error alone, so there is no payload to compare with
            // GET.
            continue;
        }
        // The copy is given the one member by which the two answers differ. QJsonObject keeps its
        // keys sorted, so adding it last does not affect the text.
        QJsonObject payload = *request(*state, "GET", "/mic").body;
        payload.insert(u"ok"_s, true);
        EXPECT_EQ(bodyText(answer), jsonText(payload)) << "the payload after the change, and ok";
    }
}

// Naming a device reads the devices anew: one plugged in after start-up is found and listed.
TEST_F(MicrophoneRoutesTest, ADeviceNamedIsLookedUpAmongTheDevicesPresentNow)
{
    // The controller already exists, and the new source goes straight into the backend's list.
    // Appending it makes it the last device listed, which the check on devices below relies on.
    rig.backend->sourceList.push_back({13, u"mic.headset"_s, u"Headset"_s, 1, false});
    const ApiResponse answer = request(*state, "POST", "/mic", R"({"deviceUID":"mic.headset"})");
    ASSERT_EQ(answer.status, 200) << bodyText(answer);
    EXPECT_EQ(state->selectedMicDeviceUID(), u"mic.headset"_s);
    EXPECT_EQ(answer.body->value(u"devices"_s).toArray().last().toObject().value(u"uid"_s),
              u"mic.headset"_s);
}

// A running capture keeps its device, so every change during a broadcast says so.
TEST_F(MicrophoneRoutesTest, DuringABroadcastEveryChangeCarriesTheDeviceWarning)
{
    // Nothing listens on port 1: the broadcast runs, reconnecting.
    state->setDestinations({Rig::localDestination(1)});
    state->setSelectedSource(model::AudioSource::systemWide());
    state->startBroadcasting();
    ASSERT_TRUE(state->isStreaming());

    const ApiResponse muted = request(*state, "POST", "/mic", R"({"muted":true})");
    EXPECT_EQ(muted.status, 200);
    EXPECT_EQ(muted.body->value(u"warning"_s),
              u"Input device changes apply the next time capture starts."_s);
    EXPECT_TRUE(state->micMuted());
    // The whole body is compared, so a refused change during a broadcast is shown to carry the
    // error without the warning.
    EXPECT_EQ(bodyText(request(*state, "POST", "/mic", R"({"device":"typo"})")),
              R"({"error":"Microphone device not found"})");
    // The mixer's answer stays free of the warning even while streaming.
    EXPECT_FALSE(request(*state, "POST", "/mixer", "{}").body->contains(u"warning"_s));
    state->stopBroadcasting();

    // With the broadcast stopped, the same kind of request answers without the warning, which ties
    // it to streaming and not to the route.
    EXPECT_FALSE(
        request(*state, "POST", "/mic", R"({"muted":false})").body->contains(u"warning"_s));
}

// Each row starts from the mixer's defaults: system gain 1, microphone gain 1, no ducking,
// duck amount 0.3.
TEST_F(MicrophoneRoutesTest, SettingTheMixer)
{
    // No status or error here, unlike the microphone's rows: bad values are clamped or ignored,
    // and the loop expects 200 throughout.
    struct Row
    {
        const char* name;
        const char* body;
        const char* changes;
    };
    // Values out of range go to the nearer limit: a systemGain of -1 ends as 0 and a duckAmount of
    // 2 as 1. A flag accepts the number 1 but not the text "true".
    const Row rows[] = {
        {"an empty body changes nothing", "{}", "{}"},
        {"duck amount above 1", R"({"duckAmount":2})", R"({"duckAmount":1})"},
        {"system gain 0", R"({"systemGain":0})", R"({"systemGain":0})"},
        {"every member",
         R"({"systemGain":-1,"micGain":0.5,"duckingEnabled":true,"duckAmount":0.75})",
         R"({"systemGain":0,"micGain":0.5,"duckingEnabled":true,"duckAmount":0.75})"},
        {"ducking as a number", R"({"duckingEnabled":1})", R"({"duckingEnabled":true})"},
        {"the microphone's \"gain\" is not read here", R"({"gain":0.5})", "{}"},
        {"members of the wrong type are ignored",
         R"({"systemGain":"0.5","micGain":null,"duckingEnabled":"true","duckAmount":[1]})",
         "{}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state = rig.make();
        // The device fields are in this snapshot too, so a mixer request that altered the device
        // choice would fail the row.
        const std::string expected = modelWith(row.changes);

        const ApiResponse answer = request(*state, "POST", "/mixer", row.body);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(model(), expected);
        // Read after the change, so the POST answer has to show the new values and not those from
        // before it.
        QJsonObject payload = *request(*state, "GET", "/mixer").body;
        payload.insert(u"ok"_s, true);
        EXPECT_EQ(bodyText(answer), jsonText(payload));
    }
}

} // namespace
} // namespace zelvor::api
