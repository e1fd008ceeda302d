/*
 * Checks ServerDestination and the ConnectionStatus it carries, from construction through JSON to
 * use on two threads. Setter tests count Qt signals, and the hosted-service test builds
 * destinations from a settings file kept in a temporary directory. The JSON tests encode a
 * destination, alter single keys and compare the decode result with an expected error or with
 * success. The last test lets one thread copy the status while another replaces it. Tables of
 * anonymous structs drive the cases with many variants, and the text streamed into an assertion
 * tells which row failed.
 */
#include "common/settings_store.h"
#include "model/server_destination.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace zelvor::model {
namespace {

using namespace Qt::StringLiterals;
using Reason = ServerDestinationDecodeError::Reason;

// Fills two fields and leaves the rest at their StreamConfig defaults, so the result differs from
// StreamConfig() as soon as either argument is not empty.
StreamConfig configFor(const QString& server, const QString& key)
{
    StreamConfig config;
    config.serverURL = server;
    config.streamKey = key;
    return config;
}

// ---------------------------------------------------------------------------------------------
// The object

TEST(ServerDestination, StartsWithTheDocumentedDefaultsAndRunTimeValues)
{
    // Two objects are needed because the id is made per object: a single one could show that the
    // id is not null, but not that it is fresh.
    const ServerDestination first;
    const ServerDestination second;
    EXPECT_FALSE(first.id().isNull());
    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(first.config(), StreamConfig());
    EXPECT_EQ(first.name(), u"New Server"_s);
    EXPECT_TRUE(first.isEnabled());
    EXPECT_EQ(first.connectionStatus(), ConnectionStatus::disconnected());
    EXPECT_EQ(first.listenerCount, 0);
    EXPECT_FALSE(first.lastErrorMessage.has_value());
    EXPECT_FALSE(first.activeStreamId.has_value());
}

// Runs every status factory through the same accessors. The reconnect figures must read as zero
// for the other kinds, so callers can query them without testing the kind first.
TEST(ConnectionStatus, TextsFlagsAndReconnectFigures)
{
    const struct
    {
        ConnectionStatus status;
        QString text;
        // True for connected and reconnecting, but false for connecting: a first attempt does not
        // count as active, while a retry does.
        bool active;
        int attempt;
        int maxAttempts;
        double retryInterval;
    } cases[] = {
        {ConnectionStatus::reconnecting(3, 10, 8.0),
         u"Reconnecting... attempt 3/10"_s,
         true,
         3,
         10,
         8.0},
        {ConnectionStatus::error(u"Connection refused"_s),
         u"Error: Connection refused"_s,
         false,
         0,
         0,
         0.0},
        {ConnectionStatus::disconnected(), u"Disconnected"_s, false, 0, 0, 0.0},
        {ConnectionStatus::connecting(), u"Connecting..."_s, false, 0, 0, 0.0},
        {ConnectionStatus::connected(), u"Connected"_s, true, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status.displayText(), c.text);
        EXPECT_EQ(c.status.isActive(), c.active) << c.text.toStdString();
        // The attempt number doubles as the expected flag. This works because the one reconnecting
        // row uses attempt 3 and the others 0; a row with reconnecting(0, ...) would need a flag
        // of its own.
        EXPECT_EQ(c.status.isReconnecting(), c.attempt > 0) << c.text.toStdString();
        EXPECT_EQ(c.status.reconnectAttempt(), c.attempt) << c.text.toStdString();
        EXPECT_EQ(c.status.reconnectMaxAttempts(), c.maxAttempts) << c.text.toStdString();
        EXPECT_EQ(c.status.reconnectRetryInterval(), c.retryInterval) << c.text.toStdString();
    }
    EXPECT_NE(ConnectionStatus::connecting(), ConnectionStatus::connected());
    // The two values differ in the retry interval alone, so equality has to compare that field as
    // well as the kind and the attempt figures.
    EXPECT_NE(ConnectionStatus::reconnecting(1, 10, 1.0),
              ConnectionStatus::reconnecting(1, 10, 2.0));
}

// The test is for emptiness, without trimming or URL parsing: a single space already makes the
// destination API-backed.
TEST(ServerDestination, IsApiBackedForAnyCharacterOfTheApiAddress)
{
    const struct
    {
        QString apiBaseURL;
        bool apiBacked;
    } cases[] = {
        {u""_s, false},
        {u" "_s, true},
        {u"https://api.example.org/api"_s, true},
    };
    for (const auto& c : cases) {
        StreamConfig config;
        config.apiBaseURL = c.apiBaseURL;
        EXPECT_EQ(ServerDestination(QUuid::createUuid(), config).isAPIBacked(), c.apiBacked)
            << "apiBaseURL \"" << c.apiBaseURL.toStdString() << '"';
    }
}

// Setters compare before they notify, whereas editConfig() hands out a mutable config and notifies
// after each edit, changed or not.
TEST(ServerDestination, NotifiesOnlyRealChangesButEveryInPlaceEdit)
{
    ServerDestination destination;
    int configChanges = 0;
    int nameChanges = 0;
    int enabledChanges = 0;
    QObject::connect(&destination, &ServerDestination::configChanged, [&] { ++configChanges; });
    QObject::connect(&destination, &ServerDestination::nameChanged, [&] { ++nameChanges; });
    QObject::connect(&destination, &ServerDestination::isEnabledChanged, [&] { ++enabledChanges; });

    // These are the values a new destination already holds, so each setter sees an equal value. If
    // a default changes, this block has to change with it.
    destination.setConfig(StreamConfig());
    destination.setName(u"New Server"_s);
    destination.setEnabled(true);
    EXPECT_EQ(configChanges + nameChanges + enabledChanges, 0) << "equal values must not notify";

    destination.setConfig(configFor(u"a.example"_s, {}));
    destination.setName(u"A"_s);
    destination.setEnabled(false);
    EXPECT_EQ(configChanges, 1);
    EXPECT_EQ(nameChanges, 1);
    EXPECT_EQ(enabledChanges, 1);

    // The empty edit must count too. One change from setConfig() plus two edits gives the 3
    // expected below.
    destination.editConfig([](StreamConfig&) {});
    destination.editConfig([](StreamConfig& config) { config.port = 9000; });
    EXPECT_EQ(configChanges, 3);
    EXPECT_EQ(destination.config().port, 9000);

    // Run-time fields never notify.
    destination.setConnectionStatus(ConnectionStatus::connected());
    // A plain member assignment, which has no way to emit a signal. The total stays at 3 config +
    // 1 name + 1 enabled = 5.
    destination.listenerCount = 7;
    EXPECT_EQ(configChanges + nameChanges + enabledChanges, 5);
}

TEST(ServerDestination, HostedServiceDestinationUsesItsValuesAndSettings)
{
    // Declared before the settings store so that it is destroyed after it; the directory is
    // removed with this object, and the store's file lies inside.
    QTemporaryDir dir;
    common::SettingsStore settings(dir.filePath(u"settings.ini"_s));

    // Nothing is stored yet, so both calls take the built-in values. They return separate objects
    // with equal configs but different ids.
    const auto first = ServerDestination::zelvorOnline(settings);
    const auto second = ServerDestination::zelvorOnline(settings);
    EXPECT_NE(first->id(), second->id());
    EXPECT_EQ(first->config(), second->config());
    EXPECT_EQ(first->name(), u"Zelvor Online"_s);
    EXPECT_TRUE(first->isEnabled());
    EXPECT_TRUE(first->isAPIBacked());

    // Starts from the default config and sets three fields, so the comparison also proves that the
    // factory leaves the other fields, such as useTLS, at their defaults.
    StreamConfig expected;
    expected.serverURL = QString::fromLatin1(kZelvorOnlineDefaultHost);
    expected.port = 8088;
    expected.apiBaseURL = QString::fromLatin1(kZelvorOnlineDefaultAPIBaseURL);
    EXPECT_EQ(first->config(), expected);
    EXPECT_TRUE(first->config().apiBaseURL.startsWith(u"https://"_s));
    EXPECT_TRUE(first->config().apiBaseURL.endsWith(u"/api"_s));

    // The settings are read at each call: the destination built next sees the new values without
    // any reload step.
    settings.setValue(QString::fromLatin1(kZelvorOnlineHostKey), u"icecast.test"_s);
    settings.setValue(QString::fromLatin1(kZelvorOnlinePortKey), 8443);
    settings.setValue(QString::fromLatin1(kZelvorOnlineUseTLSKey), true);
    settings.setValue(QString::fromLatin1(kZelvorOnlineAPIBaseURLKey), u"https://api.test/api"_s);
    expected.serverURL = u"icecast.test"_s;
    expected.port = 8443;
    expected.useTLS = true;
    expected.apiBaseURL = u"https://api.test/api"_s;
    EXPECT_EQ(ServerDestination::zelvorOnline(settings)->config(), expected);

    // Stored as text and above 65535, the highest port. The lookup yields 8088, the hosted
    // service's own default, and not the 8443 stored before or the 8080 of a plain StreamConfig.
    settings.setValue(QString::fromLatin1(kZelvorOnlinePortKey), u"70000"_s);
    EXPECT_EQ(ServerDestination::zelvorOnline(settings)->config().port, 8088)
        << "a port setting out of range falls back to the default";
}

// ---------------------------------------------------------------------------------------------
// The JSON form of one destination

TEST(ServerDestination, JsonHasExactlyFourKeysWithAnUpperCaseId)
{
    // Disabled on purpose: true is the default, so a decoder that ignored the key would go
    // unnoticed with an enabled destination.
    const ServerDestination destination(
        QUuid::createUuid(), configFor(u"a.example"_s, u"k"_s), u"A"_s, false);
    const QJsonObject json = destination.toJson();
    // QJsonObject::keys() returns the keys sorted, hence the alphabetical list here. Comparing the
    // whole list also catches an additional key.
    EXPECT_EQ(json.keys(), (QStringList{u"config"_s, u"id"_s, u"isEnabled"_s, u"name"_s}));
    // QUuid::toString() writes lower-case digits, so the expected text is raised to upper case.
    EXPECT_EQ(json.value(u"id"_s).toString(),
              destination.id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(json.value(u"config"_s).toObject(), destination.config().toJson());
    EXPECT_EQ(json.value(u"name"_s), u"A"_s);
    EXPECT_EQ(json.value(u"isEnabled"_s), false);

    const auto decoded = ServerDestination::fromJson(json);
    ASSERT_TRUE(decoded) << decoded.error().description().toStdString();
    // The decoded value holds a pointer to the destination, so one dereference opens the result
    // and the arrow follows the pointer.
    EXPECT_EQ((*decoded)->id(), destination.id());
    EXPECT_EQ((*decoded)->config(), destination.config());
    EXPECT_EQ((*decoded)->name(), u"A"_s);
    EXPECT_FALSE((*decoded)->isEnabled());
}

TEST(ServerDestination, DecodingFollowsTheStrictRules)
{
    const QJsonObject valid = ServerDestination().toJson();
    // Copies the valid object for each row, so one row's change cannot leak into the next. An
    // Undefined value stands for removing the key.
    const auto with = [&valid](const QString& key, const QJsonValue& value) {
        QJsonObject json = valid;
        if (value.isUndefined()) {
            json.remove(key);
        } else {
            json.insert(key, value);
        }
        return json;
    };
    // A config that fails inside its own decoder. The outer error must name badConfig and the key
    // "config", not the missing "port" within.
    QJsonObject badConfig = valid.value(u"config"_s).toObject();
    badConfig.remove(u"port"_s);

    const struct
    {
        const char* what;
        QJsonObject json;
        // Empty means the row must decode; otherwise both reason and key have to match.
        std::optional<ServerDestinationDecodeError> error;
    } cases[] = {
        {"valid", valid, std::nullopt},
        {"lower-case id", with(u"id"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s), std::nullopt},
        {"nil id", with(u"id"_s, u"00000000-0000-0000-0000-000000000000"_s), std::nullopt},
        {"extra key", with(u"extra"_s, 1), std::nullopt},
        {"no id", with(u"id"_s, QJsonValue::Undefined), {{Reason::missingKey, u"id"_s}}},
        {"no config",
         with(u"config"_s, QJsonValue::Undefined),
         {{Reason::missingKey, u"config"_s}}},
        {"no name", with(u"name"_s, QJsonValue::Undefined), {{Reason::missingKey, u"name"_s}}},
        {"no isEnabled",
         with(u"isEnabled"_s, QJsonValue::Undefined),
         {{Reason::missingKey, u"isEnabled"_s}}},
        {"id in braces",
         with(u"id"_s, u"{0F8FAD5B-D9CB-469F-A165-70867728950E}"_s),
         {{Reason::invalidId, u"id"_s}}},
        {"id not a uuid", with(u"id"_s, u"server-1"_s), {{Reason::invalidId, u"id"_s}}},
        {"id a number", with(u"id"_s, 1), {{Reason::wrongType, u"id"_s}}},
        {"config failing", with(u"config"_s, badConfig), {{Reason::badConfig, u"config"_s}}},
        {"config not an object", with(u"config"_s, u"{}"_s), {{Reason::wrongType, u"config"_s}}},
        {"name a number", with(u"name"_s, 3), {{Reason::wrongType, u"name"_s}}},
        {"isEnabled a text",
         with(u"isEnabled"_s, u"true"_s),
         {{Reason::wrongType, u"isEnabled"_s}}},
    };
    for (const auto& c : cases) {
        const auto decoded = ServerDestination::fromJson(c.json);
        if (c.error) {
            // Leaves the test at the first row that wrongly decodes, because the next line reads
            // error(), which needs a failed result.
            ASSERT_FALSE(decoded) << c.what;
            EXPECT_EQ(decoded.error(), *c.error) << c.what;
        } else {
            EXPECT_TRUE(decoded) << c.what << ": " << decoded.error().description().toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The status the encoding workers read while the main thread changes it

TEST(ServerDestinationConcurrency, StatusIsCopiedWholeAcrossThreads)
{
    // The writer gives attempt and maxAttempts the same number, so a copy mixing two statuses
    // could show up as a reconnecting status whose figures differ.
    ServerDestination destination;
    std::atomic<bool> done = false;
    std::thread reader([&] {
        while (!done.load()) {
            const ConnectionStatus status = destination.connectionStatus();
            const bool consistent = status.kind != ConnectionStatus::Kind::reconnecting ||
                                    status.attempt == status.maxAttempts;
            // In a lambda, ASSERT_TRUE returns from the reader thread alone; the writer still runs
            // to its end and the join succeeds.
            ASSERT_TRUE(consistent);
        }
    });
    // Alternating kinds makes each store replace both the kind and the figures, and the error text
    // adds a string that has to be copied intact as well.
    for (int i = 0; i < 2000; ++i) {
        destination.setConnectionStatus(ConnectionStatus::reconnecting(i, i, 1.0));
        destination.setConnectionStatus(ConnectionStatus::error(u"failure %1"_s.arg(i)));
    }
    // Has to come before join(): the reader loops until it sees the flag.
    done = true;
    reader.join();
}

} // namespace
} // namespace zelvor::model
