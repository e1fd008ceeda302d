#pragma once

#include "common/expected.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <optional>

namespace zelvor::common {

enum class SettingsError
{
    accessDenied, ///< the settings file could not be written
    badFormat,    ///< the settings file could not be read
};

QString describe(SettingsError error);

/// The user's settings under the bare keys the rest of the system names ("menuBarInserted",
/// "com.zelvor.broadcaster.serverDestinations", ...). Stored models are JSON bytes, the selected
/// source is plain text.
///
/// Thread: main (one instance per thread, as QSettings requires).
class SettingsStore final
{
public:
    /// The user's own settings file in the configuration folder.
    SettingsStore();
    /// A settings file of its own, in INI format (tests use a temporary file).
    explicit SettingsStore(const QString& iniFilePath);

    ~SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    SettingsStore(SettingsStore&&) = delete;
    SettingsStore& operator=(SettingsStore&&) = delete;

    bool contains(const QString& key) const;
    /// The stored value, or an invalid QVariant when nothing is stored under the key.
    QVariant value(const QString& key) const;
    /// The stored bytes, or nothing when the key holds no value.
    std::optional<QByteArray> data(const QString& key) const;

    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    /// Writes pending changes to disk and reports whether the file could be written.
    Expected<void, SettingsError> sync();

private:
    QSettings m_settings;
};

} // namespace zelvor::common
