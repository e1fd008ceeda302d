/*
 * Keeps settings in a single QSettings object, which the constructor ties to the user's native
 * file or to a given INI path. Reads and changes go straight to that object, so setValue() and
 * remove() report no failure themselves. A failure surfaces through sync(), which maps it to a
 * SettingsError that describe() puts into words.
 */
#include "common/settings_store.h"

#include "common/logging.h"

namespace zelvor::common {

ZELVOR_LOGGING_CATEGORY(lcSettings, "Settings")

using namespace Qt::StringLiterals;

QString describe(SettingsError error)
{
    switch (error) {
    case SettingsError::accessDenied:
        return u"The settings file could not be written."_s;
    case SettingsError::badFormat:
        return u"The settings file could not be read."_s;
    }
    return {};
}

SettingsStore::SettingsStore()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, u"Zelvor"_s, u"ZelvorBroadcaster"_s)
{}

SettingsStore::SettingsStore(const QString& iniFilePath)
    : m_settings(iniFilePath, QSettings::IniFormat)
{}

bool SettingsStore::contains(const QString& key) const
{
    return m_settings.contains(key);
}

QVariant SettingsStore::value(const QString& key) const
{
    return m_settings.value(key);
}

std::optional<QByteArray> SettingsStore::data(const QString& key) const
{
    const QVariant stored = m_settings.value(key);
    // An invalid QVariant means the key is absent; a key stored with empty text gives an empty
    // array, not nullopt.
    if (!stored.isValid()) {
        return std::nullopt;
    }
    return stored.toByteArray();
}

void SettingsStore::setValue(const QString& key, const QVariant& value)
{
    m_settings.setValue(key, value);
}

void SettingsStore::remove(const QString& key)
{
    m_settings.remove(key);
}

Expected<void, SettingsError> SettingsStore::sync()
{
    m_settings.sync();
    // QSettings keeps the first error it met, so this status may stem from an earlier access.
    switch (m_settings.status()) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError:
        qCWarning(lcSettings, "could not write %s", qUtf8Printable(m_settings.fileName()));
        return Unexpected(SettingsError::accessDenied);
    case QSettings::FormatError:
        qCWarning(lcSettings, "could not parse %s", qUtf8Printable(m_settings.fileName()));
        return Unexpected(SettingsError::badFormat);
    }
    return {};
}

} // namespace zelvor::common
