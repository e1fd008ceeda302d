/*
 * Follows connection settings from typed text to the stored destination. Setters change the view
 * model's edits alone; saving, choosing another row or adding a server applies them to the
 * selected destination, and an address that is no host stops all three. Saving and adding also
 * store the list, with stream keys going to the keyring and the rest to the settings file. The
 * fixture's rig supplies settings, keyring and controller, and the tests read back through a
 * separate DestinationStorage to see what the next start would find.
 */
#include "broadcast/destination_storage.h"
#include "broadcast/testing/controller_rig.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "ui/view_models/connection_settings_view_model.h"
#include "ui/view_models/port_text.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using model::ServerDestination;
using model::StreamConfig;
using Preset = StreamConfig::QualityPreset;
using Codec = StreamConfig::ContentType;

TEST(ConnectionSettingsRulesTest, ThePortFieldKeepsNumeralsAndCapsAt65535)
{
    // A port takes two steps: the field is filtered while typing, then read as a number when
    // applied. The filter drops characters wherever they stand, so 8a0 becomes 80, and caps the
    // number at 65535, the largest a 16-bit port can hold. A field that yields no number is
    // applied as 8080, while a typed 0 remains 0.
    const struct
    {
        QString typed;
        QString field;
        std::uint16_t applied;
    } cases[] = {
        {u"8000"_s, u"8000"_s, 8000},
        {u"70000"_s, u"65535"_s, 65535},
        {u"65536"_s, u"65535"_s, 65535},
        {u"8a0"_s, u"80"_s, 80},
        {u"abc"_s, u""_s, 8080},
        {u""_s, u""_s, 8080},
        {u"0"_s, u"0"_s, 0},
        {u"-80 "_s, u"80"_s, 80},
        // Other scripts' numerals stay in the field but are no port.
        {u"٨٠"_s, u"٨٠"_s, 8080},
        // Too long for a 64-bit number: left as it is, and no port either.
        {u"99999999999999999999"_s, u"99999999999999999999"_s, 8080},
    };
    for (const auto& c : cases) {
        const QString field = filterPortText(c.typed);
        EXPECT_EQ(field, c.field) << c.typed.toStdString();
        // Reads the filtered field, not the typed text, because that is what applying the edits
        // would find: 70000 has already become 65535 here.
        EXPECT_EQ(portFromText(field), c.applied) << c.typed.toStdString();
    }
}

TEST(ConnectionSettingsRulesTest, TheMountpointGetsItsSlashWhileTypedAndIsTrimmedWhenApplied)
{
    // While typing, a slash is put in front only when the trimmed text lacks one, and only then
    // are the outer spaces lost: "\tlive " becomes /live, but "  /live  " stays as typed. A blank
    // field is left alone so that the user can clear it, and is applied as /live. Spaces inside
    // the path are kept.
    const struct
    {
        QString typed;
        QString field;
        QString applied;
    } cases[] = {
        {u"live"_s, u"/live"_s, u"/live"_s},
        {u"  /live  "_s, u"  /live  "_s, u"/live"_s},
        {u"\tlive "_s, u"/live"_s, u"/live"_s},
        {u""_s, u""_s, u"/live"_s},
        {u"   "_s, u"   "_s, u"/live"_s},
        {u"/a b"_s, u"/a b"_s, u"/a b"_s},
    };
    for (const auto& c : cases) {
        const QString field = filterMountpointText(c.typed);
        EXPECT_EQ(field, c.field) << c.typed.toStdString();
        EXPECT_EQ(normalizedMountpointText(field), c.applied) << c.typed.toStdString();
    }
}

class ConnectionSettingsViewModelTest : public ::testing::Test
{
protected:
    /// The stored list as the next start would load it (once the keyring has answered).
    broadcast::LoadedServerDestinations stored()
    {
        // The keyring answers asynchronously, so pending work is finished first; otherwise a key
        // just saved could be absent from the loaded list.
        rig.settleKeyring();
        return broadcast::DestinationStorage(rig.settings, rig.secrets).load();
    }

    QByteArray settingsFile()
    {
        // Writes pending settings to disk, without which the file read below could lag behind the
        // store. The checks are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(rig.settings.sync());
        QFile file(rig.dir.filePath(u"settings.ini"_s));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // Keep this order: the controller is made by the rig, and the view model works on the
    // controller and on the rig's settings. Destruction in reverse takes the view model away
    // first.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    ConnectionSettingsViewModel vm{*state, rig.settings};
};

TEST_F(ConnectionSettingsViewModelTest, PresetAndCodecFollowEachOther)
{
    vm.appear();
    // A sequence, not independent cases: each step starts from what the one before it left. The
    // presets imply Opus, so choosing mp3 at 192000 leaves only custom, and going back to Opus at
    // 128000 is recognised as medium. Choosing custom keeps codec and bitrate; 96000 then matches
    // no preset, 320000 is lossless, and low brings Opus back from AAC together with its 64000.
    const struct Step
    {
        std::function<void(ConnectionSettingsViewModel&)> act;
        Preset preset;
        Codec codec;
        std::int64_t bitrate;
    } steps[] = {
        {[](auto& m) { m.setQualityPreset(Preset::high); }, Preset::high, Codec::opus, 192000},
        {[](auto& m) { m.setContentType(Codec::mp3); }, Preset::custom, Codec::mp3, 192000},
        {[](auto& m) { m.setBitrate(128000); }, Preset::custom, Codec::mp3, 128000},
        {[](auto& m) { m.setContentType(Codec::opus); }, Preset::medium, Codec::opus, 128000},
        {[](auto& m) { m.setQualityPreset(Preset::custom); }, Preset::custom, Codec::opus, 128000},
        {[](auto& m) { m.setBitrate(96000); }, Preset::custom, Codec::opus, 96000},
        {[](auto& m) { m.setBitrate(320000); }, Preset::lossless, Codec::opus, 320000},
        {[](auto& m) { m.setContentType(Codec::aac); }, Preset::custom, Codec::aac, 320000},
        {[](auto& m) { m.setQualityPreset(Preset::low); }, Preset::low, Codec::opus, 64000},
    };
    int i = 0;
    for (const Step& step : steps) {
        step.act(vm);
        EXPECT_EQ(vm.edits().qualityPreset, step.preset) << "step " << i;
        EXPECT_EQ(vm.edits().contentType, step.codec) << "step " << i;
        EXPECT_EQ(vm.edits().bitrate, step.bitrate) << "step " << i;
        ++i;
    }
}

TEST_F(ConnectionSettingsViewModelTest, AnEmptyListShowsNoEditorUntilAServerIsAdded)
{
    state->setDestinations({});
    vm.appear();
    EXPECT_FALSE(vm.selectedDestinationID());
    // A snapshot, not a live view: it has to be fetched again after the list changes, as is done
    // below once a server is added.
    ConnectionSettingsPresentation p = vm.presentation();
    EXPECT_FALSE(p.showDestinationSections);
    EXPECT_FALSE(p.showRemoveButton);
    EXPECT_TRUE(p.rows.empty());

    vm.addServer();
    ASSERT_EQ(state->destinations().size(), 1);
    // The new server becomes the selected one at once, so the edits that follow show its defaults.
    EXPECT_EQ(vm.selectedDestinationID(), state->destinations().front()->id());
    EXPECT_EQ(vm.edits().name, u"New Server"_s);
    EXPECT_EQ(vm.edits().port, u"8080"_s);
    EXPECT_EQ(vm.edits().mountpoint, u"/live"_s);
    EXPECT_EQ(vm.edits().username, u"source"_s);
    EXPECT_EQ(vm.edits().qualityPreset, Preset::medium);
    p = vm.presentation();
    EXPECT_TRUE(p.showDestinationSections);
    EXPECT_FALSE(p.showRemoveButton); // a single destination stays
    // Adding stores the list by itself; no save has been called up to here.
    ASSERT_EQ(stored().destinations.size(), 1);
    EXPECT_EQ(stored().destinations.front()->id(), state->destinations().front()->id());

    vm.addServer();
    EXPECT_TRUE(vm.presentation().showRemoveButton);
}

TEST_F(ConnectionSettingsViewModelTest, EditsReachTheDestinationOnlyWhenApplied)
{
    auto a = broadcast::testing::Rig::localDestination(8000);
    auto b = broadcast::testing::Rig::localDestination(9000);
    b->setName(u"B"_s);
    state->setDestinations({a, b});
    // Gives the store a first version, so that a later look can tell an edit that was only applied
    // from one that was also stored.
    state->saveDestinations();
    vm.appear();
    EXPECT_EQ(vm.selectedDestinationID(), a->id());

    vm.setName(u"Studio"_s);
    vm.setPort(u"70000"_s);
    vm.setMountpoint(u"  main  "_s);
    vm.setUsername(u" "_s);
    EXPECT_EQ(a->name(), u"Local"_s);

    // Another row: A takes its edits, but nothing is stored yet.
    vm.selectDestination(b->id());
    EXPECT_EQ(a->name(), u"Studio"_s);
    EXPECT_EQ(a->config().port, 65535);
    EXPECT_EQ(a->config().mountpoint, u"/main"_s);
    // A single space is not empty, so it is kept as the user name, where an empty field would have
    // become "source". The port was capped at 65535 while it was being typed.
    EXPECT_EQ(a->config().username, u" "_s);
    EXPECT_EQ(vm.edits().name, u"B"_s);
    EXPECT_EQ(vm.edits().port, u"9000"_s);
    // Changing rows alters the destination in memory only. The name reaches the store when the
    // next save or added server writes the whole list.
    EXPECT_EQ(stored().destinations.front()->name(), u"Local"_s);

    // An empty user name and port are applied as their defaults.
    vm.setUsername({});
    vm.setPort({});
    vm.addServer(); // applies B, stores everything
    EXPECT_EQ(b->config().username, u"source"_s);
    EXPECT_EQ(b->config().port, 8080);
    const auto list = stored().destinations;
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0)->name(), u"Studio"_s);
    EXPECT_EQ(list.at(1)->config().port, 8080);
    EXPECT_EQ(list.at(2)->name(), u"New Server"_s);
}

TEST_F(ConnectionSettingsViewModelTest, ABitrateOffThePickerShowsNoChoiceAndIsKept)
{
    auto odd = broadcast::testing::Rig::localDestination(8000);
    // A bitrate that could come from elsewhere than the picker. Saving without touching the
    // bitrate must leave it alone instead of moving it to the nearest choice.
    odd->editConfig([](StreamConfig& config) { config.bitrate = 112000; });
    state->setDestinations({odd});
    vm.appear();
    EXPECT_EQ(vm.presentation().bitrateChoice, -1);
    EXPECT_EQ(vm.edits().qualityPreset, Preset::custom);
    vm.save();
    EXPECT_EQ(odd->config().bitrate, 112000);
    vm.setBitrate(192000);
    EXPECT_EQ(vm.presentation().bitrateChoice, 3);
}

TEST_F(ConnectionSettingsViewModelTest, AnApiBaseHidesTheKeyFieldAndKeepsTheKey)
{
    state->setDestinations({broadcast::testing::Rig::localDestination(8000)});
    vm.appear();
    EXPECT_TRUE(vm.presentation().showStreamKeyField);
    vm.setApiBaseURL(u"https://api.example.com/api"_s);
    EXPECT_FALSE(vm.presentation().showStreamKeyField);
    // The key field is hidden, not cleared, so saving still applies the key the destination came
    // with. Emptying it here would lose the key for a user who later removes the API base.
    vm.save();
    EXPECT_EQ(state->destinations().front()->config().streamKey, u"hackme"_s);
}

TEST_F(ConnectionSettingsViewModelTest, RemovalAsksThenSelectsTheFirstLeftAndDropsPendingEdits)
{
    auto a = broadcast::testing::Rig::localDestination(8000);
    auto b = broadcast::testing::Rig::localDestination(9000);
    state->setDestinations({a, b});
    vm.appear();
    vm.selectDestination(b->id());
    vm.setName(u"Edited"_s);
    vm.setServerURL(u"bad host"_s);
    // The address is refused without a connection attempt, so the result is there for the next
    // line with no waiting.
    vm.testConnection(); // refused at once
    ASSERT_TRUE(vm.presentation().testResult);

    vm.requestRemoval();
    EXPECT_TRUE(vm.presentation().showRemoveConfirmation);
    vm.cancelRemoval();
    EXPECT_EQ(state->destinations().size(), 2);

    vm.requestRemoval();
    // Removal does not apply the edits first, so neither the changed name nor the refused address,
    // which would hold back a change of row, has a say in it. The test still owns the removed
    // destination through its own pointer and can look at its name afterwards.
    vm.confirmRemoval();
    ASSERT_EQ(state->destinations().size(), 1);
    EXPECT_EQ(vm.selectedDestinationID(), a->id());
    EXPECT_EQ(vm.edits().port, u"8000"_s);
    EXPECT_FALSE(vm.presentation().testResult);
    EXPECT_FALSE(vm.presentation().showRemoveConfirmation);
    EXPECT_EQ(stored().destinations.size(), 1);
    EXPECT_NE(b->name(), u"Edited"_s);
}

TEST_F(ConnectionSettingsViewModelTest, TheHostedServerIsOfferedOnlyWhenSignedInAndAddedEachTime)
{
    vm.appear();
    EXPECT_FALSE(vm.presentation().showHostedAddButton);
    vm.setSignedIn(true);
    EXPECT_TRUE(vm.presentation().showHostedAddButton);
    // Counted beforehand, since the list need not be empty. The two calls below must add two
    // entries: an existing hosted server is not looked for.
    const auto before = state->destinations().size();
    vm.addHostedServer();
    vm.addHostedServer();
    ASSERT_EQ(state->destinations().size(), before + 2);
    EXPECT_FALSE(state->destinations().back()->config().apiBaseURL.isEmpty());
    EXPECT_EQ(vm.selectedDestinationID(), state->destinations().back()->id());
    EXPECT_FALSE(vm.presentation().showStreamKeyField);
}

TEST_F(ConnectionSettingsViewModelTest, TheTestButtonNeedsAServerAndAKeyOrAnApiBase)
{
    state->setDestinations({broadcast::testing::Rig::localDestination(8000)});
    vm.appear();
    // The button needs a server that is more than white space, together with a key or an API base.
    // Host and API base without a key is enough; a key alone, or spaces and a tab for the host, is
    // not.
    const struct
    {
        QString server;
        QString key;
        QString apiBase;
        bool enabled;
    } cases[] = {
        {u"host"_s, u"key"_s, u""_s, true},
        {u""_s, u"key"_s, u""_s, false},
        {u"host"_s, u""_s, u""_s, false},
        {u"host"_s, u""_s, u"https://api"_s, true},
        {u" \t"_s, u"key"_s, u""_s, false},
    };
    // All three fields are set in each round, so nothing is carried over from the case before.
    for (const auto& c : cases) {
        vm.setServerURL(c.server);
        vm.setStreamKey(c.key);
        vm.setApiBaseURL(c.apiBase);
        EXPECT_EQ(vm.presentation().testButtonEnabled, c.enabled)
            << c.server.toStdString() << '/' << c.key.toStdString();
    }
}

TEST_F(ConnectionSettingsViewModelTest, TheTestResultShowsWithItsSymbolAndColour)
{
    state->setDestinations({broadcast::testing::Rig::localDestination(8000)});
    vm.appear();
    vm.setServerURL(u"bad host"_s);
    vm.testConnection();
    const auto result = vm.presentation().testResult;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, u"Remove the space inside the address: a host name has none"_s);
    EXPECT_EQ(result->symbol, u"xmark.circle.fill"_s);
    EXPECT_EQ(result->colour, ThemeColor::red);
    EXPECT_TRUE(vm.presentation().testButtonEnabled);
    // Loading a destination clears it.
    vm.setServerURL(u"127.0.0.1"_s);
    // The address had to become a host first: with "bad host" still in the field, a change of row
    // would be refused and the result would stay.
    vm.selectDestination(state->destinations().front()->id());
    EXPECT_FALSE(vm.presentation().testResult);
}

TEST_F(ConnectionSettingsViewModelTest, AnAddressThatIsNoHostIsRefusedByTheFieldAndNothingChanges)
{
    auto a = broadcast::testing::Rig::localDestination(8000);
    auto b = broadcast::testing::Rig::localDestination(9000);
    state->setDestinations({a, b});
    state->saveDestinations();
    // The file, the keyring and the configuration are remembered here, because a refusal must
    // leave all three exactly as they were, not merely keep the address out.
    const QByteArray storedBefore = settingsFile();
    const QJsonObject keysBefore = rig.storedKeys();
    const StreamConfig configBefore = a->config();
    vm.appear();
    QSignalSpy closing(&vm, &ConnectionSettingsViewModel::closeRequested);
    // Each refusal names the field, for the tab to bring it to the user.
    QSignalSpy refusals(&vm, &ConnectionSettingsViewModel::editsRefused);

    // Each with the reason that names its fault, as the local API and the connection test give
    // it; the spaces around an address do not count.
    const struct
    {
        QString typed;
        QString reason;
    } refused[] = {
        {u"http://127.0.0.1"_s,
         u"Enter the host name or IP address only, without http:// or another scheme"_s},
        {u" https://127.0.0.1 "_s,
         u"Enter the host name or IP address only, without http:// or another scheme"_s},
        {u"127.0.0.1:8000"_s,
         u"Enter the host name or IP address only, without \":\" and a port (the port is "
         u"entered separately)"_s},
        {u"icecast.example.com/live"_s,
         u"Enter the host name or IP address only, without a path such as /live (the mountpoint "
         u"is entered separately)"_s},
        {u"bad host"_s, u"Remove the space inside the address: a host name has none"_s},
        {u" icecast. example.com"_s,
         u"Remove the space inside the address: a host name has none"_s},
        {u"icecast.example.com\u0007"_s,
         u"Remove the invisible or control character inside the address"_s},
        {u"source@icecast.example.com"_s,
         u"Enter the host name or IP address only, without a user name and \"@\""_s},
        {u"[::1]"_s, u"Enter the IPv6 address without the brackets around it"_s},
        {u"1.2.3.4.5"_s,
         u"This is not an IP address: an IPv4 address is four numbers from 0 to 255 between "
         u"dots"_s},
        {u"192.168.001.020"_s,
         u"Numbers with zeros in front read as another address: write it as 192.168.1.20"_s},
        {u"127.0.0.0b1000"_s, u"Enter the IP address in plain numbers: write it as 127.0.0.8"_s},
    };
    for (const auto& c : refused) {
        const std::string typed = c.typed.toStdString();
        vm.setServerURL(c.typed);
        // A valid edit beside the refused one: if the edits were applied field by field, the name
        // would change although the address did not.
        vm.setName(u"Edited"_s);
        EXPECT_FALSE(vm.presentation().serverFieldProblem) << typed; // not while typing
        // The connection test gives the same answer, without trying the address.
        vm.testConnection();
        EXPECT_FALSE(vm.isTesting()) << typed;
        EXPECT_EQ(vm.testResult(), ConnectionTestResult::failure(c.reason)) << typed;

        vm.save();
        EXPECT_EQ(vm.presentation().serverFieldProblem, c.reason) << typed;
        // Another row and a new server are tried with the same refused address. Both must leave
        // the first destination selected, the typed text in the field and the list at two entries,
        // so the user keeps what there is to correct.
        vm.selectDestination(b->id());
        vm.addServer();
        EXPECT_EQ(vm.selectedDestinationID(), a->id()) << typed;
        EXPECT_EQ(vm.edits().serverURL, c.typed) << typed;
        EXPECT_EQ(vm.presentation().serverFieldProblem, c.reason) << typed;
        EXPECT_EQ(a->config(), configBefore) << typed;
        EXPECT_EQ(a->name(), u"Local"_s) << typed;
        EXPECT_EQ(state->destinations().size(), 2) << typed;
        EXPECT_EQ(settingsFile(), storedBefore) << typed;
        EXPECT_EQ(rig.storedKeys(), keysBefore) << typed;
        EXPECT_EQ(closing.size(), 0) << typed;
        // "Save", the row and "Add Server".
        EXPECT_EQ(refusals.size(), 3) << typed;
        for (const QList<QVariant>& refusal : refusals) {
            // The first argument of the signal is the field at fault; the tab needs it to know
            // where to take the user.
            EXPECT_EQ(refusal.at(0).value<connection_settings::DetailsField>(),
                      connection_settings::DetailsField::serverAddress)
                << typed;
        }
        // Emptied in each round, so that the count of three holds for the next address as well.
        refusals.clear();
        vm.setServerURL({}); // the next one is typed into an empty field
    }

    // The reason follows the field as it is corrected; the address is then saved trimmed.
    vm.setServerURL(u"http://icecast.example.com"_s);
    vm.save();
    vm.setServerURL(u"icecast.example.com/"_s);
    // Once a save was refused, the reason is worked out anew as the text changes: dropping the
    // scheme uncovers the trailing slash, which has its own message, and removing that clears the
    // problem without another save.
    EXPECT_EQ(vm.presentation().serverFieldProblem,
              u"Enter the host name or IP address only, without a path such as /live (the "
              u"mountpoint is entered separately)"_s);
    vm.setServerURL(u" icecast.example.com "_s);
    EXPECT_FALSE(vm.presentation().serverFieldProblem);
    vm.save();
    EXPECT_EQ(closing.size(), 1);
    EXPECT_EQ(refusals.size(), 1) << "only the first save was refused";
    EXPECT_EQ(stored().destinations.front()->config().serverURL, u"icecast.example.com"_s);
    // The name typed during the refused rounds was held in the edits the whole time and is stored
    // with the first save that succeeds.
    EXPECT_EQ(stored().destinations.front()->name(), u"Edited"_s);
}

TEST_F(ConnectionSettingsViewModelTest, HostNamesIpAddressesAndAnEmptyFieldAreSavedTrimmed)
{
    auto a = broadcast::testing::Rig::localDestination(8000);
    state->setDestinations({a});
    vm.appear();
    const struct
    {
        QString typed;
        QString stored;
    } cases[] = {
        {u"icecast.example.com"_s, u"icecast.example.com"_s},
        {u"192.168.1.20"_s, u"192.168.1.20"_s},
        {u"::1"_s, u"::1"_s},
        {u" 127.0.0.1 "_s, u"127.0.0.1"_s},
        {u"\ticecast.example.com\n"_s, u"icecast.example.com"_s},
        {u""_s, u""_s},
        {u"   "_s, u""_s},
    };
    for (const auto& c : cases) {
        vm.setServerURL(c.typed);
        vm.save();
        EXPECT_FALSE(vm.presentation().serverFieldProblem) << c.typed.toStdString();
        EXPECT_EQ(stored().destinations.front()->config().serverURL, c.stored)
            << c.typed.toStdString();
        // The field shows what was stored.
        EXPECT_EQ(vm.edits().serverURL, c.stored) << c.typed.toStdString();
    }
}

TEST_F(ConnectionSettingsViewModelTest, TheKeyComesFromTheKeyringAndGoesBackThereOnSave)
{
    auto stored = broadcast::testing::Rig::localDestination(8000);
    rig.storeDestinations({stored});
    // A second controller, made after the destination was stored, so its key can only have come
    // back through the keyring and not from the object above.
    auto reloaded = rig.make(true);
    ConnectionSettingsViewModel model{*reloaded, rig.settings};
    model.appear();
    EXPECT_EQ(model.edits().streamKey, u"hackme"_s);

    // Adding selects the new server, so the three edits below belong to it and not to the reloaded
    // one.
    model.addServer();
    model.setName(u"Second"_s);
    model.setServerURL(u"icecast.example.com"_s);
    model.setStreamKey(u"s3cr3t-key"_s);
    QSignalSpy closing(&model, &ConnectionSettingsViewModel::closeRequested);
    model.save();
    EXPECT_EQ(closing.size(), 1);

    // The local variable `stored` hides the fixture's method of that name, hence the explicit
    // this.
    const auto list = this->stored().destinations;
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(1)->name(), u"Second"_s);
    EXPECT_EQ(list.at(1)->config().streamKey, u"s3cr3t-key"_s);
    const QJsonObject keys = rig.storedKeys();
    // Keys are filed under the destination's id in upper case and without braces; another spelling
    // of the same id would find nothing.
    EXPECT_EQ(keys.value(list.at(1)->id().toString(QUuid::WithoutBraces).toUpper()).toString(),
              u"s3cr3t-key"_s)
        << QJsonDocument(keys).toJson().toStdString();
    const QByteArray file = settingsFile();
    // The name shows that the new destination did reach this file, which gives meaning to the
    // absence of both keys below.
    EXPECT_TRUE(file.contains("Second"));
    EXPECT_FALSE(file.contains("s3cr3t-key"));
    EXPECT_FALSE(file.contains("hackme"));
}

// The keyring may answer after the tab appeared: its key takes the field the user left alone, so
// that "Save" never writes the emptiness shown before over it; a key the user typed stays.
TEST(ConnectionSettingsLateKeyTest, AKeyArrivingLateTakesOnlyAnUntouchedField)
{
    for (const QString& typed : {QString(), u"typed-key"_s}) {
        SCOPED_TRACE(typed.toStdString());
        broadcast::testing::Rig rig;
        const auto stored = broadcast::testing::Rig::localDestination(8000);
        rig.storeDestinations({stored});
        // Held before the controller is made, so its first request for the key is still unanswered
        // when the panel appears.
        rig.keyring.hold();
        const auto state = rig.make(true);
        ConnectionSettingsViewModel model{*state, rig.settings};
        model.appear();
        EXPECT_EQ(model.edits().streamKey, QString()) << "not read back yet";
        // An edit to another field, to show that "untouched" is judged for the key field alone:
        // the late key must still come in, and this name must stay.
        model.setName(u"Renamed"_s);
        if (!typed.isEmpty()) {
            model.setStreamKey(typed);
        }

        // Attached after the edits above, so it records only what the late answer causes.
        QSignalSpy changed(&model, &ConnectionSettingsViewModel::changed);
        rig.keyring.release();
        rig.settleKeyring();
        const QString expected = typed.isEmpty() ? u"hackme"_s : typed;
        EXPECT_EQ(model.edits().streamKey, expected);
        EXPECT_EQ(model.edits().name, u"Renamed"_s) << "the other edits stay";
        // The signal is expected exactly when the key was taken in: with an untouched field the
        // view has to redraw, with a typed key nothing has changed.
        EXPECT_EQ(changed.isEmpty(), !typed.isEmpty());

        model.save();
        EXPECT_EQ(rig.storedKeys()
                      .value(stored->id().toString(QUuid::WithoutBraces).toUpper())
                      .toString(),
                  expected);
    }
}

TEST_F(ConnectionSettingsViewModelTest, TheEnableSwitchWritesOnlyARealChange)
{
    auto a = broadcast::testing::Rig::localDestination(8000);
    state->setDestinations({a});
    vm.appear();
    QSignalSpy changes(a.get(), &ServerDestination::isEnabledChanged);
    // The destination is enabled already, so the call must end before the setter's signal. The
    // second call is a real change and takes effect at once, without a save.
    vm.setDestinationEnabled(a->id(), true);
    EXPECT_EQ(changes.size(), 0);
    vm.setDestinationEnabled(a->id(), false);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_FALSE(vm.presentation().rows.front().isEnabled);
}

TEST_F(ConnectionSettingsViewModelTest, BehaviourSwitches)
{
    // True before anything was stored and without appear(), so this switch starts on and does not
    // depend on the tab having been shown.
    EXPECT_TRUE(vm.keepInMenuBar());
    QSignalSpy spy(&vm, &ConnectionSettingsViewModel::keepInMenuBarChanged);
    vm.setKeepInMenuBar(false);
    EXPECT_FALSE(vm.keepInMenuBar());
    // Written to the settings as soon as it is switched; it does not wait for a save as the
    // destination's fields do.
    EXPECT_FALSE(rig.settings.value(u"menuBarInserted"_s).toBool());
    EXPECT_EQ(spy.size(), 1);

    vm.setAdaptiveBitrate(false);
    // The switch acts directly on the controller's bitrate manager, and the view model reports the
    // same state back.
    EXPECT_FALSE(state->adaptiveBitrateManager().isEnabled());
    EXPECT_FALSE(vm.adaptiveBitrate());
}

} // namespace
} // namespace zelvor::ui
