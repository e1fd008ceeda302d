// The settings' destination editor against the real icecast2 and the real keyring: a server
// added and filled in the editor passes the connection test, and "Save" stores it so that its
// key lands in the keyring and nowhere in the settings file, and the stored list reads back whole.

#include "account/keychain_store.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/destination_storage.h"
#include "broadcast/testing/controller_rig.h"
#include "common/app_identity.h"
#include "common/keyring_session.h"
#include "model/server_destination.h"
#include "support/blocking_secret_store.h"
#include "support/event_loop.h"
#include "support/peer_environment.h"
#include "ui/view_models/connection_settings_view_model.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

TEST(ConnectionSettingsPeerTest, AServerAddedInTheEditorIsTestedAndStoredWithItsKeyInTheKeyring)
{
    const auto icecast = test::icecastPeer();
    ZELVOR_REQUIRE_PEER(icecast, "icecast2");
    ZELVOR_REQUIRE_PEER(test::keyringPeer(), "the unlocked keyring");

    account::KeychainStore keychain;
    test::BlockingSecretStore keyring(keychain);
    const QString keysAccount = QString::fromLatin1(broadcast::kStreamKeysAccount);
    const QString service = QString::fromLatin1(common::kApplicationId);
    ASSERT_TRUE(keyring.remove(keysAccount, service).has_value());

    broadcast::testing::Rig rig;
    broadcast::BroadcasterDependencies deps = rig.dependencies(true);
    common::KeyringSession session(keychain, rig.clock);
    deps.keyring = &session;
    auto state = std::make_unique<broadcast::BroadcasterState>(std::move(deps));
    ConnectionSettingsViewModel editor(*state, rig.settings);
    editor.appear();
    const qsizetype before = state->destinations().size();

    editor.addServer();
    ASSERT_EQ(state->destinations().size(), before + 1);
    const QUuid id = state->destinations().back()->id();
    const QString mount = u"editor-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    editor.setName(u"Peer Server"_s);
    editor.setServerURL(icecast->host);
    editor.setPort(QString::number(icecast->port));
    editor.setMountpoint(mount);
    editor.setStreamKey(icecast->sourcePassword);
    EXPECT_EQ(editor.edits().mountpoint, u"/"_s + mount);

    editor.testConnection();
    ASSERT_TRUE(test::processEventsUntil([&] { return editor.testResult().has_value(); }, 30s));
    EXPECT_TRUE(editor.testResult()->isSuccess()) << editor.testResult()->text.toStdString();

    int closing = 0;
    QObject::connect(
        &editor, &ConnectionSettingsViewModel::closeRequested, [&closing] { ++closing; });
    editor.save();
    EXPECT_EQ(closing, 1);

    // The key reaches the keyring under the destination's id, once the keyring has answered
    // what came before it. Compared without printing: a secret.
    EXPECT_TRUE(test::processEventsUntil([&] {
        const auto stored = keyring.get(keysAccount, service);
        return stored && stored->has_value() &&
               QJsonDocument::fromJson(stored->value().toUtf8())
                       .object()
                       .value(id.toString(QUuid::WithoutBraces).toUpper())
                       .toObject()
                       .value(u"key"_s)
                       .toString() == icecast->sourcePassword;
    })) << "the key is not in the keyring";

    // The settings file holds the destination, not its key.
    ASSERT_TRUE(rig.settings.sync());
    QFile settingsFile(rig.dir.filePath(u"settings.ini"_s));
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    const QByteArray written = settingsFile.readAll();
    EXPECT_TRUE(written.contains(mount.toUtf8()));
    EXPECT_FALSE(written.contains(icecast->sourcePassword.toUtf8())) << "a key in the clear";

    // A later start reads the whole destination back.
    const broadcast::LoadedServerDestinations loaded =
        broadcast::DestinationStorage(rig.settings, keyring).load();
    const auto found = std::find_if(loaded.destinations.begin(),
                                    loaded.destinations.end(),
                                    [&](const auto& d) { return d->id() == id; });
    ASSERT_NE(found, loaded.destinations.end());
    EXPECT_EQ((*found)->name(), u"Peer Server"_s);
    EXPECT_EQ((*found)->config().serverURL, icecast->host);
    EXPECT_EQ((*found)->config().port, icecast->port);
    EXPECT_EQ((*found)->config().mountpoint, u"/"_s + mount);
    EXPECT_TRUE((*found)->config().streamKey == icecast->sourcePassword);

    state.reset();
    EXPECT_TRUE(keyring.remove(keysAccount, service).has_value());
}

} // namespace
} // namespace zelvor::ui
