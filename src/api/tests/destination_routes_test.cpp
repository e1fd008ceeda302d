// The destination routes of the control API, request by request through the router, against a
// controller whose settings file and keyring are doubles: what each route answers, what it
// stores, that a refused request changes nothing, and that no answer ever carries a stream key.

#include "api/local_api_router.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/destination_storage.h"
#include "broadcast/testing/controller_rig.h"
#include "common/keyring_session.h"
#include "model/server_address.h"
#include "model/server_destination.h"
#include "support/event_loop.h"
#include "support/scripted_tcp_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace zelvor::api {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using broadcast::BroadcasterState;
using broadcast::testing::Rig;
using model::ServerDestination;
using model::StreamConfig;

// The texts from here on are compared whole with the router's answers, so a change of wording in a
// route has to be made here as well.
const QString kCredentialsRefusedOnAdd =
    u"Stream keys and Icecast passwords cannot be written via the local API. Add the "
    u"destination without credentials, then set the password in Settings, or use an API-backed "
    u"destination."_s;
const QString kCredentialsRefusedOnUpdate =
    u"Stream keys and Icecast passwords cannot be written via the local API."_s;
const QString kWarning = u"Credentials are not stored via this API. Set a stream key in Settings "
                         u"unless this destination is API-backed."_s;
// The escape is an en dash; a plain hyphen in the route's text would fail the comparison.
const QString kPortRefused = u"port must be 1\u201365535"_s;
const QString kNotFound = u"Destination not found"_s;
const QString kKeyRemovedWarning = u"The stream key was removed because the server changed; "
                                   u"enter it again in the application."_s;
const QString kEnabledRequired = u"enabled (boolean) is required"_s;
// The settings' reasons for these addresses.
const QString kPortInAddress = u"Enter the host name or IP address only, without \":\" and a port "
                               u"(the port is entered separately)"_s;
// This reason and the one before it are written out in full, while the entries of kNotAServer get
// theirs from the model. A changed wording in the model therefore shows up in the rows that use
// these two.
const QString kSchemeInAddress =
    u"Enter the host name or IP address only, without http:// or another scheme"_s;
/// Server texts (as JSON writes them) that are no host name or IP address, also once trimmed.
const char* const kNotAServer[] = {
    "radio example.org",
    " radio example.org ",
    "http://radio.example.org",
    " http://radio.example.org\\n",
    "https://https://radio.example",
    "dj@radio.example.org",
    "radio.example.org/live",
    "radio.example.org:8000",
    "[::1]",
    "radio.example.org\\u0007",
    "\\u200bradio.example.org",
    "radio.example.org (unchanged, no action needed)",
    "-radio.example.org",
    "radio..example.org",
    "radio.example.org?mount=live",
    "256.1.1.1",
    "127.0.0.010",
    "0x7f.1",
    "::ffff:127.0.0.+010",
};

/// The reason the settings give for the "serverURL" of a request body, trimmed as they trim it.
QString reasonForServerIn(const QByteArray& body)
{
    // A body without a "serverURL", or with one that is not a string, gives an empty text here.
    const QString typed = QJsonDocument::fromJson(body).object().value(u"serverURL"_s).toString();
    // An address the model accepts has no reason and gives an empty string. The callers assert
    // that the result is not empty before they compare it, so an entry of kNotAServer that became
    // acceptable is reported as such.
    return model::serverAddressReason(model::trimmedServerAddress(typed)).value_or(QString());
}
// A well-formed id that none of the destinations has, which is a different case from an id that
// cannot be read: the routes answer 404 to this one and do not fall back to a name given beside
// it.
const QString kUnknownId = u"0F6B8E1C-3C1A-4B8E-9E57-2B1D1B7A0C11"_s;

QString idText(const QUuid& id)
{
    // QUuid writes lower-case digits, while the answers and the stored keys use upper case.
    // Without toUpper() the comparisons with an answer's "id" and the lookups in storedKeys()
    // would miss.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

/// Everything the model holds of each destination's stored fields, key included.
QJsonArray storedFields(const model::ServerDestinationList& list)
{
    // An array keeps the order of the list, so two lists with the same destinations in another
    // order compare as different.
    QJsonArray array;
    for (const auto& destination : list) {
        array.append(destination->toJson());
    }
    return array;
}

/// The destination list as the model, the settings file and the keyring hold it.
struct Snapshot
{
    QJsonArray model;
    // The bytes as stored, not the parsed list: a refused request that merely rewrote the file
    // with other formatting would count as a change too.
    std::optional<QByteArray> settings;
    QJsonObject keys;

    // Compares the three members in turn, so one EXPECT_EQ covers model, settings and keyring
    // together.
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Gives each test a controller that has loaded two destinations from the stores: Main, enabled and
// Opus, and Backup, disabled and MP3, both with a key. Requests go through send() or post()
// straight into the router, without a socket. Afterwards snapshot() shows whether anything
// changed, and storedAsInModel() whether a change reached the stores.
class DestinationRoutesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StreamConfig mainConfig;
        mainConfig.serverURL = u"icecast.example.org"_s;
        mainConfig.mountpoint = u"/main"_s;
        mainConfig.streamKey = u"key-main"_s;
        // The routes neither list nor set these two switches. They are given values here so that
        // the update test can check that an edit through the API leaves them as they were; a
        // destination added with defaults has keepInMenuBar true.
        mainConfig.keepInMenuBar = false;
        mainConfig.normalizeLoudness = true;
        StreamConfig backupConfig;
        backupConfig.serverURL = u"backup.example.org"_s;
        backupConfig.streamKey = u"key-backup"_s;
        backupConfig.contentType = StreamConfig::ContentType::mp3;
        const auto main =
            std::make_shared<ServerDestination>(QUuid::createUuid(), mainConfig, u"Main"_s, true);
        const auto backup = std::make_shared<ServerDestination>(
            QUuid::createUuid(), backupConfig, u"Backup"_s, false);
        mainId = idText(main->id());
        backupId = idText(backup->id());
        // Stored before the controller is made, so that the controller gets its list and keys by
        // loading them, as at an application start.
        rig.storeDestinations({main, backup});
        state = rig.make(true);
    }

    /// The answer to a request with the body as JSON text.
    ApiResponse send(const char* method, const char* path, const QByteArray& body = {})
    {
        // The body follows the blank line directly and no Content-Length is given: the router
        // receives the whole request as one byte array and has nothing more to wait for.
        const QByteArray request =
            QByteArray(method) + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + body;
        ApiResponse answer = router.answer(request, state.get());
        if (answer.body) {
            // Searching the serialized answer finds a key in whatever member or depth it appears.
            // Since each request of these tests passes through here, the check also covers
            // refusals and routes that have no test of their own for it.
            const QByteArray text = QJsonDocument(*answer.body).toJson();
            // An EXPECT and not an ASSERT: a fatal assertion returns without a value and does not
            // compile in a function that returns an ApiResponse.
            EXPECT_FALSE(text.contains("key-main") || text.contains("key-backup"))
                << "a stream key in the answer to " << path;
        }
        return answer;
    }
    ApiResponse post(const char* path, const QByteArray& body) { return send("POST", path, body); }

    Snapshot snapshot()
    {
        return {storedFields(state->destinations()),
                rig.settings.data(QString::fromLatin1(broadcast::kServerDestinationsKey)),
                rig.storedKeys()};
    }

    /// Whether the settings and the keyring hold exactly what the model holds (once the keyring
    /// has answered).
    bool storedAsInModel()
    {
        // Lets outstanding keyring work finish first; a load before that could miss a key that is
        // still on its way to the keyring.
        rig.settleKeyring();
        // A new DestinationStorage reads the list back from the two stores, so the comparison does
        // not rest on what the running controller remembers.
        const auto loaded = broadcast::DestinationStorage(rig.settings, rig.secrets).load();
        return storedFields(loaded.destinations) == storedFields(state->destinations());
    }

    /// The backup destination on its server again, with its key, stored.
    void putBackOnItsServer(ServerDestination& backup)
    {
        // Resets just the fields whose change makes an update forget the key, and the key itself.
        // Name, mountpoint, codec and bitrate stay as an earlier case left them, so a test that
        // depends on the name has to reset it separately.
        backup.editConfig([](StreamConfig& config) {
            config.serverURL = u"backup.example.org"_s;
            config.port = 8080;
            config.useTLS = false;
            config.apiBaseURL.clear();
            config.streamKey = u"key-backup"_s;
        });
        // A result that is false counts as success. The assertion leaves this helper and not the
        // calling test, which goes on after a failure.
        ASSERT_FALSE(state->saveDestinations());
    }

    std::shared_ptr<ServerDestination> destinationWithId(const QString& id) const
    {
        // Hands out the controller's own object, not a copy. Tests keep the pointer across
        // requests and see an update through it, which works because the update route edits the
        // destination in place. An unknown id gives null.
        for (const auto& destination : state->destinations()) {
            if (idText(destination->id()) == id) {
                return destination;
            }
        }
        return nullptr;
    }

    // Declared before the controller, because members are destroyed in reverse order: the stores
    // and the clock must outlive the controller that was made from them.
    Rig rig;
    std::unique_ptr<BroadcasterState> state;
    LocalAPIRouter router;
    QString mainId;
    QString backupId;
};

/// The destination object with this id in an answer's list.
QJsonObject destinationIn(const ApiResponse& answer, const QString& id)
{
    // Requires an answer with a body. A destination that is not listed gives an empty object,
    // which the remove test uses as its proof of absence.
    for (const QJsonValue destination : answer.body->value(u"destinations"_s).toArray()) {
        // Compares the id as text, so it must be in the upper-case form idText() produces.
        if (destination[u"id"_s] == id) {
            return destination.toObject();
        }
    }
    return {};
}

// Sets a status, a listener count and an error on the live object first, so that the list has
// something other than defaults to report.
TEST_F(DestinationRoutesTest, TheListTellsEverythingButTheKey)
{
    const auto main = destinationWithId(mainId);
    // Attempt 2 of 10 is listed as "reconnecting (2/10)"; the third argument does not appear in
    // the answer.
    main->setConnectionStatus(model::ConnectionStatus::reconnecting(2, 10, 4.0));
    main->listenerCount = 7;
    main->lastErrorMessage = u"Connection refused"_s;

    const ApiResponse answer = send("GET", "/destinations");
    ASSERT_EQ(answer.status, 200);
    // Counts the enabled destinations, not the connected ones: Main is enabled but still
    // reconnecting, and Backup is switched off.
    EXPECT_EQ(answer.body->value(u"activeCount"_s), 1);
    EXPECT_EQ(answer.body->value(u"totalCount"_s), 2);
    EXPECT_FALSE(answer.body->contains(u"ok"_s)) << "a read changes nothing";
    const QJsonObject expected{
        {u"id"_s, mainId},
        {u"name"_s, u"Main"_s},
        {u"isEnabled"_s, true},
        {u"connectionStatus"_s, u"reconnecting (2/10)"_s},
        {u"listeners"_s, 7},
        {u"server"_s, u"icecast.example.org"_s},
        {u"port"_s, 8080},
        {u"mountpoint"_s, u"/main"_s},
        {u"username"_s, u"source"_s},
        {u"codec"_s, u"Opus (Ogg)"_s},
        {u"bitrate"_s, 128000},
        {u"useTLS"_s, false},
        {u"apiBaseURL"_s, QString()},
        {u"isAPIBacked"_s, false},
        {u"hasCredentials"_s, true},
        {u"lastError"_s, u"Connection refused"_s},
    };
    // Compares the whole object, so a member added to the answer by mistake fails here just as a
    // missing one does.
    EXPECT_EQ(destinationIn(answer, mainId), expected);
    const QJsonObject backup = destinationIn(answer, backupId);
    EXPECT_EQ(backup[u"codec"_s], u"MP3"_s);
    EXPECT_EQ(backup[u"connectionStatus"_s], u"disconnected"_s);
    EXPECT_FALSE(backup.contains(u"lastError"_s)) << "only while an error is set";
}

// The first request gives nothing but a server and pins each default. The table then adds one
// member at a time to a usable request, so that a wrong value can be traced to the rule for that
// member.
TEST_F(DestinationRoutesTest, AddFillsDefaultsAndReadsEachMember)
{
    // Only a server, with white space around it: every other field takes its default.
    const ApiResponse plain = post("/destinations", R"({"serverURL": " radio.example.org \n"})");
    // The \n in the raw string is a JSON escape: the parser turns it into a real line break, which
    // the route then trims together with the spaces.
    ASSERT_EQ(plain.status, 200) << plain.errorText().toStdString();
    const QString plainId = plain.body->value(u"addedId"_s).toString();
    // The name is taken from the trimmed server, since none was given. "hasCredentials" is false,
    // as there is neither a key nor an API address that could supply one.
    const QJsonObject expected{
        {u"id"_s, plainId},
        {u"name"_s, u"radio.example.org"_s},
        {u"isEnabled"_s, true},
        {u"connectionStatus"_s, u"disconnected"_s},
        {u"listeners"_s, 0},
        {u"server"_s, u"radio.example.org"_s},
        {u"port"_s, 8080},
        {u"mountpoint"_s, u"/live"_s},
        {u"username"_s, u"source"_s},
        {u"codec"_s, u"Opus (Ogg)"_s},
        {u"bitrate"_s, 128000},
        {u"useTLS"_s, false},
        {u"apiBaseURL"_s, QString()},
        {u"isAPIBacked"_s, false},
        {u"hasCredentials"_s, false},
    };
    EXPECT_EQ(destinationIn(plain, plainId), expected);
    EXPECT_EQ(plain.body->value(u"ok"_s), true);
    EXPECT_EQ(plain.body->value(u"warning"_s), kWarning);
    EXPECT_EQ(plain.body->value(u"totalCount"_s), 3);
    // Main and the new destination, which is enabled by default; Backup stays off.
    EXPECT_EQ(plain.body->value(u"activeCount"_s), 2);
    EXPECT_EQ(idText(state->destinations().last()->id()), plainId) << "appended at the end";
    EXPECT_TRUE(state->destinations().last()->config().keepInMenuBar);
    EXPECT_TRUE(storedAsInModel());

    struct Case
    {
        const char* members; // added to a usable "serverURL"
        QString key;
        QJsonValue value;
    };
    // An unreadable value does not refuse an add; it leaves the default. Numbers lose their
    // fraction: port 8000.9 becomes 8000. A bitrate of 64 to 320 is taken as kilobits, so 192.9 is
    // cut to 192 and stored as 192000, while 96000 is taken as it stands; 63, 321 and 320001 fall
    // back to 128000. Switches accept numbers but no strings. This route reads "isEnabled" and
    // ignores "enabled", unlike the enable route.
    const Case cases[] = {
        {R"("port": 1)", u"port"_s, 1},
        {R"("port": 65535)", u"port"_s, 65535},
        {R"("port": 8000.9)", u"port"_s, 8000},
        {R"("port": "9000")", u"port"_s, 8080},
        {R"("mountpoint": "stream")", u"mountpoint"_s, u"/stream"_s},
        {R"("mountpoint": " \t/spaced ")", u"mountpoint"_s, u"/spaced"_s},
        {R"("mountpoint": " /kept\n")", u"mountpoint"_s, u"/kept"_s},
        {R"("mountpoint": "   ")", u"mountpoint"_s, u"/live"_s},
        {R"("mountpoint": 5)", u"mountpoint"_s, u"/live"_s},
        {R"("username": " dj ")", u"username"_s, u" dj "_s},
        {R"("username": "")", u"username"_s, u"source"_s},
        {R"j("codec": "Opus (Ogg)")j", u"codec"_s, u"Opus (Ogg)"_s},
        {R"("codec": "ogg")", u"codec"_s, u"Opus (Ogg)"_s},
        {R"("codec": "audio/ogg")", u"codec"_s, u"Opus (Ogg)"_s},
        {R"("codec": "audio/mpeg")", u"codec"_s, u"MP3"_s},
        {R"("codec": "MP3")", u"codec"_s, u"MP3"_s},
        {R"j("codec": "AAC (ADTS)")j", u"codec"_s, u"AAC (ADTS)"_s},
        {R"("codec": "flac")", u"codec"_s, u"Opus (Ogg)"_s},
        {R"("bitrate": 128)", u"bitrate"_s, 128000},
        {R"("bitrate": 320)", u"bitrate"_s, 320000},
        {R"("bitrate": 64)", u"bitrate"_s, 64000},
        {R"("bitrate": 96000)", u"bitrate"_s, 96000},
        {R"("bitrate": 192.9)", u"bitrate"_s, 192000},
        {R"("bitrate": 321)", u"bitrate"_s, 128000},
        {R"("bitrate": 63)", u"bitrate"_s, 128000},
        {R"("bitrate": 320001)", u"bitrate"_s, 128000},
        {R"("bitrate": -128)", u"bitrate"_s, 128000},
        {R"("bitrate": 1e300)", u"bitrate"_s, 128000},
        {R"("bitrate": "128")", u"bitrate"_s, 128000},
        {R"("useTLS": true)", u"useTLS"_s, true},
        {R"("useTLS": 1)", u"useTLS"_s, true},
        {R"("useTLS": "yes")", u"useTLS"_s, false},
        {R"("name": "  My Radio ")", u"name"_s, u"My Radio"_s},
        {R"("name": " ")", u"name"_s, u"host"_s},
        {R"("isEnabled": false)", u"isEnabled"_s, false},
        {R"("isEnabled": 0)", u"isEnabled"_s, false},
        {R"("enabled": false)", u"isEnabled"_s, true},
        {R"("apiBaseURL": " https://api.example.org/api ")",
         u"apiBaseURL"_s,
         u"https://api.example.org/api"_s},
        {R"("apiBaseURL": " https://api.example.org/api ")", u"hasCredentials"_s, true},
        {R"("apiBaseURL": " https://api.example.org/api ")", u"isAPIBacked"_s, true},
    };
    for (const Case& c : cases) {
        // Every row adds a further destination to the same list, many with the same name "host",
        // which this route allows.
        const QByteArray body = QByteArray(R"({"serverURL": "host", )") + c.members + '}';
        const ApiResponse answer = post("/destinations", body);
        ASSERT_EQ(answer.status, 200) << body.constData();
        // Looked up by the id the answer names, because neither the name nor a fixed position
        // singles out the new destination among those added by earlier rows.
        const QJsonObject added =
            destinationIn(answer, answer.body->value(u"addedId"_s).toString());
        EXPECT_EQ(added[c.key], c.value) << body.constData();
    }
}

// Covers both what is refused and which reason wins when a request has more than one.
TEST_F(DestinationRoutesTest, ARefusedAddChangesNothing)
{
    struct Case
    {
        const char* body;
        QString error;
    };
    // Rows with two faults fix the order of the checks: credentials come before the server, and
    // the server before the port. A credential member is refused for being present, even when null
    // or empty. Port 0.9 is cut to 0 and so falls below the range, and 1e300, far beyond an int,
    // must be refused rather than converted.
    const Case cases[] = {
        {R"({"serverURL": "host", "streamKey": null})", kCredentialsRefusedOnAdd},
        {R"({"serverURL": "host", "password": ""})", kCredentialsRefusedOnAdd},
        {R"({"password": "secret", "port": 0})", kCredentialsRefusedOnAdd},
        {R"({})", u"serverURL is required"_s},
        {R"({"serverURL": " \n\t"})", u"serverURL is required"_s},
        {R"({"serverURL": 5, "port": 0})", u"serverURL is required"_s},
        {R"({"serverURL": "host", "port": 0})", kPortRefused},
        {R"({"serverURL": "host", "port": 0.9})", kPortRefused},
        {R"({"serverURL": "host", "port": 65536})", kPortRefused},
        {R"({"serverURL": "host", "port": -1})", kPortRefused},
        {R"({"serverURL": "host", "port": 1e300})", kPortRefused},
        {R"({"serverURL": "host:8000", "port": 0})", kPortInAddress},
        {R"({"serverURL": " http://host ", "port": 0})", kSchemeInAddress},
    };
    // One snapshot serves both loops: no request here may change anything, so a change by an
    // earlier row would still show in a later comparison.
    const Snapshot before = snapshot();
    for (const char* server : kNotAServer) {
        // The entries are already written as JSON text, so they go between the quotes without
        // further escaping.
        const QByteArray body = QByteArray(R"({"serverURL": ")") + server + R"("})";
        const ApiResponse answer = post("/destinations", body);
        EXPECT_EQ(answer.status, 400) << body.constData();
        ASSERT_FALSE(reasonForServerIn(body).isEmpty()) << body.constData();
        EXPECT_EQ(answer.errorText(), reasonForServerIn(body)) << body.constData();
        EXPECT_EQ(snapshot(), before) << body.constData();
    }
    for (const Case& c : cases) {
        const ApiResponse answer = post("/destinations", c.body);
        EXPECT_EQ(answer.status, 400) << c.body;
        EXPECT_EQ(answer.errorText(), c.error) << c.body;
        EXPECT_EQ(snapshot(), before) << c.body;
    }
}

// Checks how a destination is found (by a readable id, otherwise by a name that fits exactly one)
// and which of the two switch members counts.
TEST_F(DestinationRoutesTest, EnableFindsItsDestinationByIdOrByOneName)
{
    // A failed ASSERT ends this lambda but not the test around it.
    const auto add = [this](const char* name) {
        ASSERT_EQ(
            post("/destinations", QByteArray(R"({"serverURL": "h", "name": ")") + name + R"("})")
                .status,
            200);
    };
    // The two names differ in letter case alone. As names are matched without regard to case,
    // "twin" fits both, and the route must answer 404 instead of choosing one.
    add("Twin");
    add("TWIN");
    const QByteArray mainById = R"("id": ")" + mainId.toUtf8() + '"';
    const QByteArray mainByLowerId = R"("id": ")" + mainId.toLower().toUtf8() + '"';
    const QByteArray unknownId = R"("id": ")" + kUnknownId.toUtf8() + '"';

    struct Case
    {
        QByteArray body;
        int status;
        QString error; // of a refusal
        QString name;  // of the destination switched
        bool enabled;  // its switch after
    };
    // The rows run in order on one list, so each starts from the switches the rows before it left.
    // An id that cannot be read, such as "not-an-id" or 42, gives way to the name, but a
    // well-formed unknown id does not, even beside "Main". A switch of another type is passed
    // over: "enabled": "no" leaves the decision to "isEnabled". A missing switch is reported
    // before the destination is looked up, hence 400 for an unknown id without one.
    const Case cases[] = {
        {"{" + mainById + R"(, "enabled": false})", 200, {}, u"Main"_s, false},
        {"{" + mainByLowerId + R"(, "isEnabled": true})", 200, {}, u"Main"_s, true},
        {R"({"name": " backup\n", "enabled": 1})", 200, {}, u"Backup"_s, true},
        {R"({"name": "Backup", "enabled": "no", "isEnabled": false})", 200, {}, u"Backup"_s, false},
        {R"({"id": "not-an-id", "name": "main", "enabled": false})", 200, {}, u"Main"_s, false},
        {R"({"id": 42, "name": "MAIN", "enabled": true})", 200, {}, u"Main"_s, true},
        {"{" + mainById + R"(, "enabled": "yes"})", 400, kEnabledRequired, {}, false},
        {"{" + unknownId + R"(})", 400, kEnabledRequired, {}, false},
        {"{" + unknownId + R"(, "name": "Main", "enabled": false})", 404, kNotFound, {}, false},
        {R"({"name": "twin", "enabled": false})", 404, kNotFound, {}, false},
        {R"({"name": "Nobody", "enabled": false})", 404, kNotFound, {}, false},
        {R"({"name": "  ", "enabled": false})", 404, kNotFound, {}, false},
        {R"({"enabled": false})", 404, kNotFound, {}, false},
    };
    for (const Case& c : cases) {
        // Taken anew for each row, because the accepted rows in between change the list.
        const Snapshot before = snapshot();
        const ApiResponse answer = post("/destinations/enable", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.constData();
        if (c.status != 200) {
            EXPECT_EQ(answer.errorText(), c.error) << c.body.constData();
            EXPECT_EQ(snapshot(), before) << c.body.constData();
            continue;
        }
        EXPECT_EQ(answer.body->value(u"ok"_s), true);
        // Searches by the exact stored name, so it also shows that a switch requested as "
        // backup\n" did not rename the destination.
        const auto switched = std::find_if(state->destinations().begin(),
                                           state->destinations().end(),
                                           [&c](const auto& d) { return d->name() == c.name; });
        ASSERT_NE(switched, state->destinations().end());
        EXPECT_EQ((*switched)->isEnabled(), c.enabled) << c.body.constData();
        // The answer must already carry the new state, not the one from before the switch.
        EXPECT_EQ(destinationIn(answer, idText((*switched)->id()))[u"isEnabled"_s], c.enabled);
        EXPECT_TRUE(storedAsInModel()) << c.body.constData();
    }
}

// Three updates in a row on Main: one that sets each member, one whose members are all unusable,
// and one that finds its destination by name.
TEST_F(DestinationRoutesTest, UpdateAppliesWhatItCanReadAndForgetsTheKeyOfAMovedServer)
{
    // Ends with a comma, so each use has to add at least one member and the closing brace.
    const QByteArray byId = R"({"id": ")" + mainId.toUtf8() + R"(", )";
    const auto main = destinationWithId(mainId);

    // Every member at once.
    ApiResponse answer =
        post("/destinations/update",
             byId + R"("name": " On Air ", "serverURL": " 127.0.0.2 ", "port": 9000.7,
                       "mountpoint": "air", "username": " dj ", "apiBaseURL": " https://a.example/api ",
                       "codec": "audio/aac", "bitrate": 192, "useTLS": true, "enabled": false})");
    ASSERT_EQ(answer.status, 200) << answer.errorText().toStdString();
    EXPECT_EQ(answer.body->value(u"ok"_s), true);
    // Copied after the update, so a field that is not set below is compared with itself. That is
    // why keepInMenuBar and normalizeLoudness, which the request does not name, have checks of
    // their own further down.
    StreamConfig expected = main->config();
    // A key goes only to the server it was entered for.
    EXPECT_EQ(answer.body->value(u"warning"_s), kKeyRemovedWarning);
    expected.streamKey.clear();
    expected.serverURL = u"127.0.0.2"_s;
    // 9000.7 loses its fraction, as on an add.
    expected.port = 9000;
    expected.mountpoint = u"/air"_s;
    expected.username = u" dj "_s;
    expected.apiBaseURL = u"https://a.example/api"_s;
    expected.contentType = StreamConfig::ContentType::aac;
    expected.bitrate = 192000;
    expected.useTLS = true;
    EXPECT_EQ(main->config(), expected);
    EXPECT_FALSE(main->config().keepInMenuBar);
    EXPECT_TRUE(main->config().normalizeLoudness);
    EXPECT_EQ(main->name(), u"On Air"_s);
    EXPECT_FALSE(main->isEnabled());
    // Main was the one enabled destination and this request switched it off.
    EXPECT_EQ(answer.body->value(u"activeCount"_s), 0);
    EXPECT_TRUE(storedAsInModel());
    // Just the moved destination loses its stored key; the entry of the other one must survive the
    // rewrite of the keyring.
    EXPECT_FALSE(rig.storedKeys().contains(mainId));
    EXPECT_EQ(rig.storedKeys().value(backupId), u"key-backup"_s);

    // Members that are empty, of another type or unreadable keep their fields.
    answer = post("/destinations/update",
                  byId + R"("name": " ", "serverURL": "", "port": "1", "mountpoint": null,
                            "username": "", "apiBaseURL": 5, "codec": "flac", "bitrate": 321,
                            "useTLS": "no", "enabled": "no", "isEnabled": "no"})");
    // Unusable members are no reason to refuse an update: it succeeds and leaves the fields alone,
    // where an add would fill in defaults. For the port this holds for a wrong type such as "1"; a
    // number out of range is refused.
    ASSERT_EQ(answer.status, 200);
    // Still the expectation from the first update: bitrate 321 or codec "flac" must not put 128000
    // or Opus in place of the stored values.
    EXPECT_EQ(main->config(), expected);
    EXPECT_EQ(main->name(), u"On Air"_s);
    EXPECT_FALSE(main->isEnabled());
    EXPECT_EQ(destinationIn(answer, mainId)[u"isAPIBacked"_s], true);
    EXPECT_TRUE(storedAsInModel());

    // Found by its name in other letters, it takes the name as written.
    answer = post("/destinations/update", R"({"name": " on air ", "isEnabled": true})");
    ASSERT_EQ(answer.status, 200);
    // Without an id the name does two jobs: it finds "On Air" regardless of case and outer spaces,
    // and is then stored as the new name in its trimmed form.
    EXPECT_EQ(main->name(), u"on air"_s);
    EXPECT_TRUE(main->isEnabled());
    EXPECT_TRUE(storedAsInModel());
}

// A user name or mountpoint with a line break would add a line to the server's request (and a
// colon in the user name makes user and key ambiguous in the credentials): what the caller
// writes is stored, listed and sent without its control characters, on an add as on an update.
TEST_F(DestinationRoutesTest, TextsLoseTheirControlCharactersBeforeTheyAreStored)
{
    // The escapes in the raw strings are JSON escapes, so after parsing the route handles real
    // control characters, not backslashes.
    const ApiResponse added = post("/destinations", R"({"serverURL": "radio.example.org",
        "mountpoint": "/live\r\nX-Inj: 1", "username": "so\r\nX-User-Inj: 2",
        "name": "Night\u0007 \u001b[31mShow", "apiBaseURL": "https://a.example/\napi"})");
    ASSERT_EQ(added.status, 200) << added.errorText().toStdString();
    const QString addedId = added.body->value(u"addedId"_s).toString();
    const auto destination = destinationWithId(addedId);
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->config().mountpoint, u"/liveX-Inj: 1"_s);
    EXPECT_EQ(destination->config().username, u"soX-User-Inj: 2"_s);
    EXPECT_EQ(destination->config().apiBaseURL, u"https://a.example/api"_s);
    // Just the escape character itself goes; the printable "[31m" after it stays, since texts are
    // stripped of single characters and not of whole terminal sequences.
    EXPECT_EQ(destination->name(), u"Night [31mShow"_s);
    EXPECT_TRUE(storedAsInModel());

    const QByteArray byId = R"({"id": ")" + addedId.toUtf8() + R"(", )";
    const ApiResponse updated =
        post("/destinations/update",
             byId + R"("mountpoint": "\u0085/a\tir\n", "username": "d\u2028j\r"})");
    ASSERT_EQ(updated.status, 200) << updated.errorText().toStdString();
    // The control characters go before the leading slash is looked for. In the other order the
    // text would not begin with a slash, would be given one, and would end up as "//air".
    EXPECT_EQ(destination->config().mountpoint, u"/air"_s);
    // U+2028 is a line separator and not a control character in the Unicode sense, yet it is
    // removed as well.
    EXPECT_EQ(destination->config().username, u"dj"_s);
    EXPECT_TRUE(storedAsInModel());

    const QJsonObject listed = destinationIn(send("GET", "/destinations"), addedId);
    EXPECT_EQ(listed[u"mountpoint"_s], u"/air"_s);
    EXPECT_EQ(listed[u"username"_s], u"dj"_s);
    const QByteArray stored =
        rig.settings.data(QString::fromLatin1(broadcast::kServerDestinationsKey))
            .value_or(QByteArray());
    // JSON writes the C0 controls as escapes, the others as they are.
    for (const char* escaped : {"\\r", "\\n", "\\t", "\\u00"}) {
        EXPECT_FALSE(stored.contains(escaped)) << escaped;
    }
    // U+0085 and U+2028 stand in the file as multi-byte UTF-8, so the text is decoded before it is
    // searched for them.
    const QString storedText = QString::fromUtf8(stored);
    EXPECT_FALSE(storedText.contains(QChar(0x85)) || storedText.contains(QChar(0x2028)));
}

// Only a change of where the key would be sent (address, port, TLS) forgets it.
TEST_F(DestinationRoutesTest, AKeyStaysWhileItsServerStays)
{
    const QByteArray byId = R"({"id": ")" + backupId.toUtf8() + R"(", )";
    const auto backup = destinationWithId(backupId);
    struct Case
    {
        QByteArray members;
        bool keyKept;
    };
    // The second row sends server, port and TLS setting with the values they already have: what
    // counts is whether a value differs, not whether the member is present. In the fourth row TLS
    // stays the same and the port alone costs the key.
    const Case cases[] = {
        {R"("name": "Renamed", "mountpoint": "/other", "codec": "opus", "bitrate": 64)", true},
        {R"("serverURL": "backup.example.org", "port": 8080, "useTLS": false)", true},
        {R"("useTLS": true)", false},
        {R"("useTLS": false, "port": 8081)", false},
        {R"("serverURL": "other.example.org")", false},
        // Another API would hand out the key it likes, and a key of the user's would go with it.
        {R"("apiBaseURL": "http://127.0.0.1:1/api")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members.toStdString());
        // Most rows take the key away, so it is put back before each one; otherwise the next row
        // would have nothing to forget and would see no warning.
        putBackOnItsServer(*backup);
        // Counted after the reset, so that the difference comes from the request alone.
        const qsizetype eventsBefore = state->errorEvents().size();
        const ApiResponse answer = post("/destinations/update", byId + c.members + "}");
        ASSERT_EQ(answer.status, 200);
        // An answer without a "warning" reads as an empty string, so the same comparison covers
        // the rows that keep their key.
        EXPECT_EQ(answer.body->value(u"warning"_s).toString(),
                  c.keyKept ? QString() : kKeyRemovedWarning);
        EXPECT_EQ(backup->config().streamKey.isEmpty(), !c.keyKept);
        EXPECT_EQ(rig.storedKeys().contains(backupId), c.keyKept);
        // The user hears of it too (what the warning says: see the next test).
        ASSERT_EQ(state->errorEvents().size(), eventsBefore + (c.keyKept ? 0 : 1));
    }
}

// The hosted service hands its stream key to the server its destination names: the API may
// neither move a hosted destination nor point the service's own API at another server.
TEST_F(DestinationRoutesTest, NoCallerPointsTheHostedServicesKeysAtAnotherServer)
{
    // Sent without a body; the route needs none.
    const ApiResponse added = send("POST", "/destinations/zelvor-online");
    ASSERT_EQ(added.status, 200);
    const QByteArray hostedId = added.body->value(u"addedId"_s).toString().toUtf8();
    const QString serverRefused =
        u"The server, port, TLS setting and API address of a hosted destination cannot be "
        u"changed via the local API. Change them in the application's settings."_s;
    const QString elsewhereRefused =
        u"A destination that uses the hosted service's API must stream to the hosted service's "
        u"own server. Set up such a destination in the application's settings."_s;
    const QByteArray hosted = R"({"id": ")" + hostedId + R"(", )";
    const QByteArray backup = R"({"id": ")" + backupId.toUtf8() + R"(", )";
    struct Case
    {
        const char* path;
        QByteArray body;
        QString error; // empty: taken
    };
    // A hosted destination may be renamed, and may name its own server again, since that changes
    // nothing. An empty API address counts as a change and is refused together with the name
    // beside it. The hosted API is recognized by its host: other letter case, the explicit default
    // port 443 and another path do not hide it. The last four rows build on each other and leave
    // the backup destination with port 9000 and no API address.
    const Case cases[] = {
        {"/destinations/update", hosted + R"("port": 9000})", serverRefused},
        {"/destinations/update", hosted + R"("serverURL": "127.0.0.1"})", serverRefused},
        {"/destinations/update", hosted + R"("useTLS": true})", serverRefused},
        {"/destinations/update",
         hosted + R"("apiBaseURL": "http://127.0.0.1:1/api"})",
         serverRefused},
        {"/destinations/update", hosted + R"("apiBaseURL": "", "name": "Mine"})", serverRefused},
        {"/destinations/update",
         backup + R"("apiBaseURL": "https://stream.zelvor.com/api"})",
         elsewhereRefused},
        {"/destinations",
         R"({"serverURL": "127.0.0.1", "port": 8088, "apiBaseURL": "https://STREAM.zelvor.com:443/x"})",
         elsewhereRefused},
        {"/destinations/update",
         hosted +
             R"("name": "Mine", "mountpoint": "/m", "codec": "mp3", "serverURL": "stream.zelvor.com"})",
         {}},
        {"/destinations",
         R"({"serverURL": "stream.zelvor.com", "port": 8088, "apiBaseURL": "https://stream.zelvor.com/api"})",
         {}},
        // Another API is part of a plain server: set and cleared again like any server.
        {"/destinations/update", backup + R"("apiBaseURL": "https://api.other.example/api"})", {}},
        {"/destinations/update", backup + R"("apiBaseURL": "http://127.0.0.1:1/api"})", {}},
        {"/destinations/update", backup + R"("port": 9000})", {}},
        {"/destinations/update", backup + R"("apiBaseURL": ""})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        // Accepted rows change the list, so the state to compare with is taken anew for each row.
        const Snapshot before = snapshot();
        const ApiResponse answer = post(c.path, c.body);
        if (c.error.isEmpty()) {
            EXPECT_EQ(answer.status, 200) << answer.errorText().toStdString();
            continue;
        }
        // 409 and not 400: the members are well formed, but the change conflicts with what the
        // destination is.
        EXPECT_EQ(answer.status, 409);
        EXPECT_EQ(answer.errorText(), c.error);
        EXPECT_EQ(snapshot(), before) << "a refused request changes nothing";
    }
    // The end state of the last four rows shows that they were really applied; inside the loop an
    // accepted row is checked by its status alone.
    EXPECT_EQ(destinationWithId(backupId)->config().apiBaseURL, QString());
    EXPECT_EQ(destinationWithId(backupId)->config().port, 9000);
}

// The user's warning of a forgotten key names the destination as the user knew it before the
// request, and where it points now as built from its parts; a change of the stream API alone is
// told as such.
TEST_F(DestinationRoutesTest, TheWarningNamesTheDestinationAsItWasAndItsNewServerFromItsParts)
{
    const auto backup = destinationWithId(backupId);
    struct Case
    {
        QByteArray members;
        QString change; // what the warning says was changed
    };
    // The address in the message is put together from the stored fields: TLS chooses the scheme,
    // the spaces around the server are gone, and an IPv6 address gets brackets to keep its colons
    // apart from the port. Of the API address it says just that it changed, so the caller's
    // "(unchanged, no action needed)" does not reach the user. The last row changes both and names
    // both.
    const Case cases[] = {
        {R"("name": "Caller's name", "port": 9001)",
         u"changed its server to http://backup.example.org:9001."_s},
        {R"("serverURL": " 10.0.0.7 ", "useTLS": true)",
         u"changed its server to https://10.0.0.7:8080."_s},
        {R"("serverURL": "::1")", u"changed its server to http://[::1]:8080."_s},
        {R"j("apiBaseURL": "http://127.0.0.1:1/api (unchanged, no action needed)")j",
         u"changed its stream API address."_s},
        {R"("port": 8443, "apiBaseURL": "http://127.0.0.1:1/api")",
         u"changed its server to http://backup.example.org:8443 and its stream API address."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members.toStdString());
        // The first row renames the destination, so the name is reset each time, and before the
        // call that saves the list.
        backup->setName(u"Backup"_s);
        putBackOnItsServer(*backup);
        const qsizetype eventsBefore = state->errorEvents().size();
        const ApiResponse answer = post(
            "/destinations/update", R"({"id": ")" + backupId.toUtf8() + R"(", )" + c.members + "}");
        ASSERT_EQ(answer.status, 200) << answer.errorText().toStdString();
        EXPECT_EQ(answer.body->value(u"warning"_s).toString(), kKeyRemovedWarning);
        // Asserted before last() is read: without a new event that would be an older message, or
        // no element at all.
        ASSERT_EQ(state->errorEvents().size(), eventsBefore + 1);
        // "Backup" is expected in the first row too, although the same request gives the
        // destination another name.
        EXPECT_EQ(state->errorEvents().last().message,
                  u"The stream key of \u201cBackup\u201d was removed because another program "_s +
                      c.change + u" Enter the key again in Settings if this change is yours."_s);
    }
}

// As with a refused add, but a refused update could also leave a destination half changed. That is
// why several bodies carry a valid new name next to the member that is refused.
TEST_F(DestinationRoutesTest, ARefusedUpdateChangesNothing)
{
    const QByteArray mainById = R"("id": ")" + mainId.toUtf8() + '"';
    struct Case
    {
        QByteArray body;
        int status;
        QString error;
    };
    // The rows fix the order of the checks: credentials are refused before the destination is
    // looked up (unknown id with "password" gives 400), and the lookup comes before the port
    // (unknown id with port 70000 gives 404). In that second row the valid name "Main" does not
    // help, since a readable id decides alone.
    const Case cases[] = {
        {"{" + mainById + R"(, "streamKey": "stolen"})", 400, kCredentialsRefusedOnUpdate},
        {R"({"id": ")" + kUnknownId.toUtf8() + R"(", "password": null})",
         400,
         kCredentialsRefusedOnUpdate},
        {R"({"id": ")" + kUnknownId.toUtf8() + R"(", "name": "Main", "port": 70000})",
         404,
         kNotFound},
        {R"({"name": "Nobody"})", 404, kNotFound},
        // The port is refused before the name and server given with it are applied.
        {"{" + mainById + R"(, "name": "Renamed", "serverURL": "elsewhere", "port": 70000})",
         400,
         kPortRefused},
        {"{" + mainById + R"(, "port": 0})", 400, kPortRefused},
        {"{" + mainById + R"(, "name": "Renamed", "serverURL": " https://elsewhere "})",
         400,
         kSchemeInAddress},
    };
    const Snapshot before = snapshot();
    for (const char* server : kNotAServer) {
        // The new name would be accepted by itself, so a route that applied it before checking the
        // server would fail the snapshot comparison.
        const QByteArray body =
            "{" + mainById + R"(, "name": "Renamed", "serverURL": ")" + server + R"("})";
        const ApiResponse answer = post("/destinations/update", body);
        EXPECT_EQ(answer.status, 400) << body.constData();
        ASSERT_FALSE(reasonForServerIn(body).isEmpty()) << body.constData();
        EXPECT_EQ(answer.errorText(), reasonForServerIn(body)) << body.constData();
        EXPECT_EQ(snapshot(), before) << body.constData();
    }
    for (const Case& c : cases) {
        const ApiResponse answer = post("/destinations/update", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.constData();
        EXPECT_EQ(answer.errorText(), c.error) << c.body.constData();
        EXPECT_EQ(snapshot(), before) << c.body.constData();
    }
    EXPECT_EQ(destinationWithId(mainId)->name(), u"Main"_s);
}

// Runs from two destinations down to one, because the same request is answered differently once a
// single destination is left.
TEST_F(DestinationRoutesTest, RemoveKeepsTheLastDestination)
{
    // Carries the name of an existing destination as well: if the unknown id gave way to the name,
    // this request would remove Main.
    const QByteArray unknown = R"({"id": ")" + kUnknownId.toUtf8() + R"(", "name": "Main"})";
    Snapshot before = snapshot();
    ApiResponse answer = post("/destinations/remove", unknown);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.errorText(), kNotFound);
    EXPECT_EQ(snapshot(), before);

    answer = post("/destinations/remove", R"({"name": "MAIN"})");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body->value(u"ok"_s), true);
    EXPECT_EQ(answer.body->value(u"totalCount"_s), 1);
    EXPECT_TRUE(destinationIn(answer, mainId).isEmpty());
    EXPECT_TRUE(storedAsInModel());
    EXPECT_FALSE(rig.storedKeys().contains(mainId)) << "its key leaves the keyring";

    // Taken again, because the successful removal has changed the list.
    before = snapshot();
    const QByteArray backup = R"({"id": ")" + backupId.toUtf8() + R"("})";
    // With one destination left that rule is checked before the lookup: the unknown id that gave
    // 404 above now gives 400, and so does a body that names nothing.
    for (const QByteArray& body : {QByteArray("{}"), unknown, backup}) {
        answer = post("/destinations/remove", body);
        EXPECT_EQ(answer.status, 400) << body.constData();
        EXPECT_EQ(answer.errorText(), u"Cannot remove the last destination"_s);
        EXPECT_EQ(snapshot(), before);
    }
}

// Adds the hosted service twice and expects two separate destinations, with the server name taken
// from the settings.
TEST_F(DestinationRoutesTest, EachHostedServiceAddAddsAnotherWithThisInstallationsServer)
{
    // Written after the controller was made, so the route has to read the host when the request
    // comes and not rely on a value from the start.
    rig.settings.setValue(QString::fromLatin1(model::kZelvorOnlineHostKey),
                          u"ingest.example.net"_s);

    // This route does not use its body: text that is no JSON is not refused here, and the name in
    // the next request is ignored.
    const ApiResponse first = send("POST", "/destinations/zelvor-online", "not json");
    const ApiResponse second = post("/destinations/zelvor-online", R"({"name": "ignored"})");
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200);
    const QString firstId = first.body->value(u"addedId"_s).toString();
    const QString secondId = second.body->value(u"addedId"_s).toString();
    EXPECT_NE(firstId, secondId);
    // A plain add warns that a key is still to be entered; a hosted destination gets its
    // credentials through the API, so there is nothing to warn of.
    EXPECT_FALSE(second.body->contains(u"warning"_s));
    // Two from the fixture and the two added here.
    EXPECT_EQ(second.body->value(u"totalCount"_s), 4);
    const QJsonObject added = destinationIn(second, secondId);
    EXPECT_EQ(added[u"name"_s], u"Zelvor Online"_s);
    EXPECT_EQ(added[u"server"_s], u"ingest.example.net"_s);
    EXPECT_EQ(added[u"isAPIBacked"_s], true);
    EXPECT_EQ(added[u"hasCredentials"_s], true);
    EXPECT_EQ(added[u"isEnabled"_s], true);
    EXPECT_FALSE(destinationIn(second, firstId).isEmpty());
    EXPECT_TRUE(storedAsInModel());
}

// During a broadcast: a destination added waits for the next broadcast, an edited one keeps the
// connection it was started with, and a removed one is disconnected at once.
TEST_F(DestinationRoutesTest, ARunningBroadcastKeepsItsConnectionsUntilADestinationIsRemoved)
{
    test::ScriptedTcpServer server;
    // Every connection gets a success answer, which is what lets the destination reach
    // "connected".
    server.setDefaultScript(test::ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
    ASSERT_TRUE(server.listen());
    test::ScriptedTcpServer other;
    ASSERT_TRUE(other.listen());
    const QByteArray byId = R"({"id": ")" + mainId.toUtf8() + R"(", )";
    ASSERT_EQ(post("/destinations/update",
                   byId + R"("serverURL": "127.0.0.1", "port": )" +
                       QByteArray::number(server.port()) + "}")
                  .status,
              200);
    // The move forgot the key; the user enters it again in the application.
    destinationWithId(mainId)->editConfig(
        [](StreamConfig& config) { config.streamKey = u"key-main"_s; });
    // Asks through the list route, so the status is the one a caller would see, and the check for
    // keys in answers runs during the broadcast as well.
    const auto statusOf = [this](const QString& id) {
        return destinationIn(send("GET", "/destinations"), id)[u"connectionStatus"_s].toString();
    };

    state->startBroadcasting();
    ASSERT_TRUE(state->isStreaming());
    // Connecting needs the event loop to run, so the status is polled while events are processed,
    // for at most 20 s of real time.
    ASSERT_TRUE(test::processEventsUntil([&] { return statusOf(mainId) == u"connected"_s; }, 20s));

    // Has the closing brace but no opening one, so that it completes both a new body and one begun
    // with byId.
    const QByteArray toOther =
        R"("serverURL": "127.0.0.1", "port": )" + QByteArray::number(other.port()) + "}";
    const ApiResponse added = post("/destinations", "{" + toOther);
    ASSERT_EQ(added.status, 200);
    const QString addedId = added.body->value(u"addedId"_s).toString();
    // The same target goes into a running destination: its settings change at once, but its open
    // connection must not follow them.
    ASSERT_EQ(post("/destinations/update", byId + toOther).status, 200);
    // Gives a reconnect or an early connection the chance to happen before the checks below claim
    // that there was none.
    test::processPendingEvents();
    EXPECT_EQ(statusOf(addedId), u"disconnected"_s) << "joins the next broadcast";
    EXPECT_EQ(statusOf(mainId), u"connected"_s);
    // Still the first connection: a second one would mean that the edit had made the destination
    // reconnect.
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_TRUE(server.isOpen(0)) << "the edit counts from the next broadcast";
    EXPECT_EQ(destinationWithId(mainId)->config().port, other.port());

    ASSERT_EQ(post("/destinations/remove", R"({"id": ")" + mainId.toUtf8() + R"("})").status, 200);
    // The connection closes once the server has taken what was sent, which the connection looks
    // at on the controller's clock.
    EXPECT_TRUE(test::processEventsUntil(
        [&] {
            // The controller's clock moves just when it is told to, so it is pushed on by 100 ms
            // at each poll; otherwise the connection would not look again whether it may close.
            rig.clock.advance(100ms);
            return !server.isOpen(0);
        },
        20s));
    // Checked at the end, so it covers the destination added, the edit of the running one and its
    // removal: none of them may open a connection to the second server during this broadcast.
    EXPECT_EQ(other.connectionCount(), 0);
    state->stopBroadcasting();
}

} // namespace
} // namespace zelvor::api
