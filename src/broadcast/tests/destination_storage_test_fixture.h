#pragma once

// The fixture the destination storage's tests share: a settings file on disk and a keyring that
// fails or answers late when the test says so, and how each holds the list.

#include "broadcast/destination_storage.h"
#include "common/app_identity.h"
#include "common/settings_store.h"
#include "common/testing/flaky_secret_store.h"
#include "model/server_destination.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace zelvor::broadcast {

using namespace Qt::StringLiterals;
using Kind = ServerDestinationStoreWarning::Kind;
using common::testing::FlakySecretStore;
using model::ConnectionStatus;
using model::ServerDestination;
using model::ServerDestinationList;
using model::StreamConfig;

inline const QString kDestinationsKey = QString::fromLatin1(kServerDestinationsKey);
inline const QString kLegacyKey = QString::fromLatin1(model::kLegacyStreamConfigKey);
inline const QString kService = QString::fromLatin1(common::kApplicationId);
inline const QString kAccount = QString::fromLatin1(kStreamKeysAccount);

inline StreamConfig configFor(const QString& server, const QString& key)
{
    StreamConfig config;
    config.serverURL = server;
    config.streamKey = key;
    return config;
}

class DestinationStorageTest : public ::testing::Test
{
protected:
    QString iniPath() const { return m_dir.filePath(u"settings.ini"_s); }

    /// The settings file as written on disk.
    QByteArray fileBytes()
    {
        EXPECT_TRUE(settings->sync());
        QFile file(iniPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return file.readAll();
    }

    /// The keys of the one keyring entry by destination id; empty when there is none.
    QJsonObject keyringMap()
    {
        QJsonObject keys = keyringEntry();
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (it.value().isObject()) {
                it.value() = it.value().toObject().value(u"key"_s);
            }
        }
        return keys;
    }

    /// The one keyring entry, decoded; empty when there is none.
    QJsonObject keyringEntry()
    {
        const auto stored = secrets.get(kAccount, kService);
        EXPECT_TRUE(stored);
        if (!stored || !stored->has_value()) {
            return {};
        }
        return QJsonDocument::fromJson(stored->value().toUtf8()).object();
    }

    void storeRaw(const QString& key, const QByteArray& bytes)
    {
        settings->setValue(key, bytes);
        ASSERT_TRUE(settings->sync());
    }

    DestinationStorage storage() { return DestinationStorage(*settings, secrets); }

    QTemporaryDir m_dir;
    std::unique_ptr<common::SettingsStore> settings =
        std::make_unique<common::SettingsStore>(iniPath());
    FlakySecretStore secrets;
};

} // namespace zelvor::broadcast
