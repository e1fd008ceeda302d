#include "audio/mpris_now_playing_source.h"

#include "common/logging.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringList>

#include <utility>
#include <vector>

ZELVOR_LOGGING_CATEGORY(lcMpris, "NowPlaying")

namespace zelvor::audio {

namespace {

const QString kPlayerPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// A dictionary (a{sv}) however QtDBus handed it over: already a map, or still marshalled.
QVariantMap mapOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() != QDBusArgument::MapType) {
            return {};
        }
        return qdbus_cast<QVariantMap>(argument);
    }
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        return mapOf(value.value<QDBusVariant>().variant());
    }
    if (value.metaType().id() == QMetaType::QVariantMap) {
        return value.toMap();
    }
    return {};
}

// A list of texts (as), or a single text from a player that sends one.
QVariant joinedTexts(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QStringList) {
        return value.toStringList().join(QStringLiteral(", "));
    }
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::ArrayType) {
            return qdbus_cast<QStringList>(argument).join(QStringLiteral(", "));
        }
        return {};
    }
    return value;
}

// Higher plays more: a playing player before a paused one; a stopped one plays nothing.
int rankOf(const QVariant& playbackStatus)
{
    const QString status = playbackStatus.toString();
    if (status == QLatin1String("Playing")) {
        return 2;
    }
    if (status == QLatin1String("Paused")) {
        return 1;
    }
    return 0;
}

} // namespace

MprisNowPlayingSource::MprisNowPlayingSource()
    : MprisNowPlayingSource(QDBusConnection::sessionBus())
{}

MprisNowPlayingSource::MprisNowPlayingSource(QDBusConnection connection)
    : m_connection(std::move(connection)), m_available(m_connection.isConnected())
{
    // Qt D-Bus works out the wire signature of a registered type ("a{sv}" for the property maps
    // asked here) the first time it is needed and caches it, and a thread that finds the cache
    // empty replaces the entry another thread may be reading. Filling it here, on the thread that
    // makes the source and before any poll runs, leaves the poll thread only reading it.
    QDBusMetaType::typeToSignature(QMetaType::fromType<QVariantMap>());
    if (m_available) {
        qCInfo(lcMpris, "D-Bus session bus connected for MPRIS");
    } else {
        qCCritical(lcMpris,
                   "Failed to connect to the D-Bus session bus: %s",
                   qPrintable(m_connection.lastError().message()));
    }
}

QVariantMap MprisNowPlayingSource::nowPlaying()
{
    if (!m_available) {
        return {};
    }
    const int timeout = static_cast<int>(kCallTimeout.count());
    const QDBusMessage names =
        m_connection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("ListNames")),
                          QDBus::Block,
                          timeout);
    if (names.type() != QDBusMessage::ReplyMessage || names.arguments().isEmpty()) {
        return {};
    }
    QStringList players;
    for (const QString& name : names.arguments().constFirst().toStringList()) {
        if (name.startsWith(kPlayerPrefix)) {
            players << name;
        }
    }
    players.sort();

    // Ask every player at once, so that the time-outs of players that do not answer overlap.
    std::vector<QDBusPendingCall> calls;
    calls.reserve(static_cast<std::size_t>(players.size()));
    for (const QString& player : players) {
        QDBusMessage getAll =
            QDBusMessage::createMethodCall(player,
                                           kPlayerPath,
                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("GetAll"));
        getAll << kPlayerInterface;
        calls.push_back(m_connection.asyncCall(getAll, timeout));
    }

    int bestRank = 0;
    QString bestPlayer;
    QVariantMap bestMetadata;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        QDBusPendingReply<QVariantMap> reply(calls[i]);
        reply.waitForFinished();
        if (reply.isError()) {
            continue;
        }
        const QVariantMap properties = reply.value();
        const int rank = rankOf(properties.value(QStringLiteral("PlaybackStatus")));
        const QString& player = players[static_cast<qsizetype>(i)];
        if (rank > bestRank || (rank == bestRank && rank > 0 && player == m_lastPlayer)) {
            bestRank = rank;
            bestPlayer = player;
            bestMetadata = mapOf(properties.value(QStringLiteral("Metadata")));
        }
    }
    if (bestRank == 0) {
        m_lastPlayer.clear();
        return {};
    }
    m_lastPlayer = bestPlayer;

    QVariantMap answer;
    answer.insert(QLatin1String(kTitleKey), bestMetadata.value(QStringLiteral("xesam:title")));
    answer.insert(QLatin1String(kArtistKey),
                  joinedTexts(bestMetadata.value(QStringLiteral("xesam:artist"))));
    answer.insert(QLatin1String(kAlbumKey), bestMetadata.value(QStringLiteral("xesam:album")));
    return answer;
}

} // namespace zelvor::audio
