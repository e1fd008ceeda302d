#include "desktop/update_checker.h"

#include "common/logging.h"
#include "common/settings_store.h"
#include "desktop/url_opener.h"
#include "streaming/outgoing_request.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <compare>
#include <utility>

#ifndef ZELVOR_UPDATE_FEED_HOST
#error "ZELVOR_UPDATE_FEED_HOST (the maker's web host) is set by the build"
#endif

namespace zelvor::desktop {

ZELVOR_LOGGING_CATEGORY(lcUpdateChecker, "UpdateChecker")

using namespace Qt::StringLiterals;

namespace {

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

/// Whether a network error means the exchange itself failed (no connection, TLS, a time-out,
/// the connection lost mid-answer), as opposed to one Qt derives from the HTTP status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

} // namespace

QUrl defaultUpdateFeedURL()
{
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(QString::fromLatin1(ZELVOR_UPDATE_FEED_HOST));
    url.setPath(QString::fromLatin1(kUpdateFeedPath));
    return url;
}

UpdateChecker::UpdateChecker(common::SettingsStore& settings,
                             common::Clock& clock,
                             UrlOpener& opener,
                             Options options,
                             QObject* parent)
    : QObject(parent), m_settings(settings), m_clock(clock), m_opener(opener),
      m_options(std::move(options)), m_timers(new common::TimerQueue(clock, this)),
      m_network(new QNetworkAccessManager(this))
{
    const QVariant lastCheck = m_settings.value(key(kLastCheckKey));
    if (lastCheck.metaType().id() == QMetaType::QDateTime && lastCheck.toDateTime().isValid()) {
        m_lastChecked = lastCheck.toDateTime().toUTC();
    }
    if (m_settings.contains(key(kAutoCheckKey))) {
        m_autoCheckOnStartup = m_settings.value(key(kAutoCheckKey)).toBool();
    }
}

// The reply and the timers are children: deleted after the checker's connections are gone, so
// nothing of a check runs once the checker is gone.
UpdateChecker::~UpdateChecker() = default;

QString UpdateChecker::installedVersion() const
{
    const QString version = m_options.installedVersion ? m_options.installedVersion()
                                                       : QCoreApplication::applicationVersion();
    return version.isEmpty() ? u"0.0.0"_s : version;
}

void UpdateChecker::checkForUpdatesIfNeeded()
{
    if (!m_autoCheckOnStartup) {
        qCDebug(lcUpdateChecker, "Auto-check disabled by user preference");
        return;
    }
    if (m_lastChecked) {
        // A last check in the future (the clock was set back) gives a negative age: no check
        // until 12 hours after that time.
        const qint64 elapsedMs = m_lastChecked->msecsTo(m_clock.wallNow());
        if (elapsedMs < std::chrono::milliseconds(kStartupCheckSpacing).count()) {
            qCDebug(lcUpdateChecker,
                    "Skipping — last checked %.0fh ago (12h cooldown)",
                    static_cast<double>(elapsedMs) / 3'600'000.0);
            return;
        }
    }
    qCDebug(lcUpdateChecker, "Starting automatic update check");
    QTimer::singleShot(0, this, [this] { checkForUpdates(CheckMode::silent); });
}

void UpdateChecker::checkForUpdates(CheckMode mode)
{
    if (m_isChecking) {
        qCDebug(lcUpdateChecker, "Check already in progress, skipping");
        return;
    }
    setIsChecking(true);
    qCDebug(lcUpdateChecker,
            "Fetching %s",
            qUtf8Printable(m_options.feedURL.toDisplayString(QUrl::RemoveUserInfo)));

    m_checkMode = mode;
    m_timedOut = false;
    const QNetworkRequest request = streaming::outgoingRequest(m_options.feedURL,
                                                               streaming::RequestCredentials::none,
                                                               m_options.timeout,
                                                               m_options.extraCaCertificates);
    m_reply = m_network->get(request);
    m_timeout = m_timers->start(m_options.timeout, [this] {
        m_timeout = common::TimerQueue::TimerId::none;
        if (m_reply) {
            m_timedOut = true;
            m_reply->abort(); // finishes the reply
        }
    });
    QObject::connect(m_reply, &QNetworkReply::finished, this, [this] { finishCheck(); });
}

void UpdateChecker::finishCheck()
{
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    m_timers->stop(m_timeout);
    m_timeout = common::TimerQueue::TimerId::none;
    if (!reply) {
        return;
    }
    reply->deleteLater();

    const QNetworkReply::NetworkError error = reply->error();
    if (m_timedOut || error == QNetworkReply::OperationCanceledError ||
        error == QNetworkReply::TimeoutError) {
        // Qt would otherwise keep the stalled connection and hand it the next check's request.
        m_network->clearConnectionCache();
        qCCritical(lcUpdateChecker, "Update check failed: %s", "The request timed out.");
        endCheck();
        return;
    }
    // The status decides before Qt's error (Qt counts a 404 as an error), unless the exchange
    // itself broke: an answer cut short is no answer.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportError(error) ||
        (!statusAttribute.isValid() && error != QNetworkReply::NoError)) {
        qCCritical(
            lcUpdateChecker, "Update check failed: %s", qUtf8Printable(reply->errorString()));
        endCheck();
        return;
    }
    const long status = statusAttribute.isValid() ? statusAttribute.toInt() : -1;
    if (status != 200) {
        if (status == 404) {
            qCInfo(lcUpdateChecker, "No version published yet for broadcaster");
        } else {
            qCCritical(lcUpdateChecker, "Server returned HTTP %ld", status);
        }
        endCheck();
        return;
    }

    const common::Expected<VersionInfo, QString> feed = VersionInfo::fromJson(reply->readAll());
    if (!feed) {
        qCCritical(lcUpdateChecker, "Update check failed: %s", qUtf8Printable(feed.error()));
        endCheck();
        return;
    }
    applyFeed(*feed);
    endCheck();
}

void UpdateChecker::applyFeed(const VersionInfo& feed)
{
    const QString installed = installedVersion();
    qCDebug(lcUpdateChecker,
            "Remote version: %s, local: %s",
            qUtf8Printable(feed.version),
            qUtf8Printable(installed));
    const QDateTime now = m_clock.wallNow().toUTC();
    setLastChecked(now);
    m_settings.setValue(key(kLastCheckKey), now);

    // The minimum alone decides a mandatory update: also when the offered version is not newer,
    // and whatever the user skipped.
    // The offer is announced last, once it is whole: a sheet opened at the announcement shows
    // it as it is from the start.
    if (feed.minimumVersion && !feed.minimumVersion->isEmpty() &&
        std::is_lt(compareVersions(installed, *feed.minimumVersion))) {
        setLatestVersion(feed);
        setRequiresMandatoryUpdate(true);
        setUpdateAvailable(true);
        Q_EMIT offerAnnounced();
        return;
    }
    setRequiresMandatoryUpdate(false);
    if (std::is_lt(compareVersions(installed, feed.version))) {
        const QVariant skipped = m_settings.value(key(kSkipVersionKey));
        if (m_checkMode == CheckMode::silent && skipped.isValid() &&
            skipped.toString() == feed.version) {
            qCDebug(lcUpdateChecker, "Version %s skipped by user", qUtf8Printable(feed.version));
            return;
        }
        setLatestVersion(feed);
        setUpdateAvailable(true);
        qCInfo(lcUpdateChecker, "Update available: %s", qUtf8Printable(feed.version));
        Q_EMIT offerAnnounced();
        return;
    }
    setLatestVersion(std::nullopt);
    setUpdateAvailable(false);
    qCDebug(lcUpdateChecker, "App is up to date");
}

void UpdateChecker::endCheck()
{
    m_timedOut = false;
    setIsChecking(false);
}

void UpdateChecker::skipVersion()
{
    if (m_requiresMandatoryUpdate) {
        return;
    }
    if (m_latestVersion) {
        m_settings.setValue(key(kSkipVersionKey), m_latestVersion->version);
    }
    setUpdateAvailable(false);
    setLatestVersion(std::nullopt);
}

void UpdateChecker::downloadUpdate()
{
    if (!m_latestVersion || m_latestVersion->downloadURL.isEmpty()) {
        return;
    }
    // The address comes from the network, and the desktop may start any program for an address
    // it is given (a local file, a launcher, another scheme's handler): only a web page goes.
    const QUrl url(m_latestVersion->downloadURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty()) {
        qCWarning(lcUpdateChecker, "The download address is not an https address; not opened");
        return;
    }
    m_opener.openUrl(url, {});
}

void UpdateChecker::setAutoCheckOnStartup(bool autoCheckOnStartup)
{
    m_settings.setValue(key(kAutoCheckKey), autoCheckOnStartup);
    if (std::exchange(m_autoCheckOnStartup, autoCheckOnStartup) != autoCheckOnStartup) {
        Q_EMIT autoCheckOnStartupChanged(autoCheckOnStartup);
    }
}

void UpdateChecker::setUpdateAvailable(bool value)
{
    if (std::exchange(m_updateAvailable, value) != value) {
        Q_EMIT updateAvailableChanged(value);
    }
}

void UpdateChecker::setLatestVersion(std::optional<VersionInfo> value)
{
    if (value == m_latestVersion) {
        return;
    }
    m_latestVersion = std::move(value);
    Q_EMIT latestVersionChanged();
}

void UpdateChecker::setLastChecked(std::optional<QDateTime> value)
{
    if (value == m_lastChecked) {
        return;
    }
    m_lastChecked = std::move(value);
    Q_EMIT lastCheckedChanged();
}

void UpdateChecker::setIsChecking(bool value)
{
    if (std::exchange(m_isChecking, value) != value) {
        Q_EMIT isCheckingChanged(value);
    }
}

void UpdateChecker::setRequiresMandatoryUpdate(bool value)
{
    if (std::exchange(m_requiresMandatoryUpdate, value) != value) {
        Q_EMIT requiresMandatoryUpdateChanged(value);
    }
}

} // namespace zelvor::desktop
