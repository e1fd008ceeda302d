#pragma once

#include "common/clock.h"
#include "common/timer_queue.h"
#include "desktop/version_info.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace zelvor::common {
class SettingsStore;
}

namespace zelvor::desktop {

class UrlOpener;

/// The path of the version feed on the maker's web host.
inline constexpr char kUpdateFeedPath[] = "/api/broadcaster-version.json";

/// The version feed: https on the maker's web host (chosen when the application is built) with
/// kUpdateFeedPath.
QUrl defaultUpdateFeedURL();

struct UpdateCheckerOptions
{
    /// Where the feed is read from.
    QUrl feedURL = defaultUpdateFeedURL();
    /// Certificate authorities trusted besides the system's (the tests' own CA).
    QList<QSslCertificate> extraCaCertificates;
    /// A check gives up when no data has moved for this long, and when the whole exchange has
    /// taken this long on the checker's clock.
    std::chrono::milliseconds timeout{60'000};
    /// The installed version; when empty, the application's version
    /// (QCoreApplication::applicationVersion()).
    std::function<QString()> installedVersion;
};

/// Asks the maker's web host which version of the application is current, compares it with the
/// installed one and publishes the result: whether an update is offered, which one, and whether
/// it is mandatory because the installed version is below the feed's minimum. It remembers the
/// time of the last successful check, the version the user chose to skip and whether a check may
/// run at start-up. It neither downloads nor installs anything, and shows nothing itself: the
/// update views observe it, and downloadUpdate() hands the feed's https download address to the
/// desktop's browser.
///
/// A published value's signal is emitted when the value changes. Each check that finds an update
/// to offer ends with offerAnnounced(), after every value is set, also for an offer found again
/// (the update sheet shows it again).
///
/// A check is one GET of the feed with the application's User-Agent; a redirect is followed only
/// to another https address, since the feed's integrity rests on https alone. A failed check (no
/// answer, a time-out, any status but 200, a feed that does not decode) changes nothing but
/// isChecking; what happened is only logged. The settings it keeps:
/// kLastCheckKey (the time of the last check that received and decoded the feed),
/// kSkipVersionKey and kAutoCheckKey.
///
/// Thread: main. The settings, the clock and the opener outlive the checker; the clock gives
/// "now" for the 12-hour spacing of the start-up check and measures the time-out.
class UpdateChecker final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool requiresMandatoryUpdate READ requiresMandatoryUpdate NOTIFY
                   requiresMandatoryUpdateChanged)
    Q_PROPERTY(bool autoCheckOnStartup READ autoCheckOnStartup WRITE setAutoCheckOnStartup NOTIFY
                   autoCheckOnStartupChanged)

public:
    using Options = UpdateCheckerOptions;

    /// Whether the user asked for the check. A silent check (the one at start-up) passes over
    /// the version the user chose to skip; one the user asked for offers it again.
    enum class CheckMode
    {
        silent,
        userInitiated,
    };

    static constexpr char kLastCheckKey[] = "UpdateChecker.lastCheck";
    static constexpr char kSkipVersionKey[] = "UpdateChecker.skipVersion";
    static constexpr char kAutoCheckKey[] = "UpdateChecker.autoCheckOnStartup";
    /// The start-up check runs only when the last successful check is at least this old.
    static constexpr std::chrono::seconds kStartupCheckSpacing{43'200};

    /// Reads the time of the last check (kept only when a date is stored) and the start-up switch
    /// (true unless something is stored under its key). Stores and sends nothing.
    UpdateChecker(common::SettingsStore& settings,
                  common::Clock& clock,
                  UrlOpener& opener,
                  Options options = {},
                  QObject* parent = nullptr);
    ~UpdateChecker() override;

    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    /// The check at start-up: unless the start-up switch is off or the last successful check
    /// is under 12 hours old (or lies in the future), a silent check starts from the event loop.
    /// Returns at once.
    void checkForUpdatesIfNeeded();
    /// One check of the feed; returns once the request is out. The outcome arrives through the
    /// published values. Refused (with nothing changed) while a check runs.
    void checkForUpdates(CheckMode mode = CheckMode::userInitiated);
    /// The user's "Skip This Version": remembers the offered version and withdraws the offer.
    /// Does nothing while the offer is mandatory.
    void skipVersion();
    /// The user's download buttons: opens the offer's download address in the browser when it
    /// is an https address with a host; does nothing otherwise. The offer stays.
    void downloadUpdate();

    /// The application's version, "0.0.0" when it has none; read afresh at each call.
    QString installedVersion() const;
    const QUrl& updateURL() const { return m_options.feedURL; }

    /// An update is offered, mandatory or not.
    bool updateAvailable() const { return m_updateAvailable; }
    /// The feed record of the offered version; nothing when none is offered.
    const std::optional<VersionInfo>& latestVersion() const { return m_latestVersion; }
    /// When the last check that received and decoded the feed ended (UTC).
    const std::optional<QDateTime>& lastChecked() const { return m_lastChecked; }
    bool isChecking() const { return m_isChecking; }
    /// The installed version is below the feed's minimum version.
    bool requiresMandatoryUpdate() const { return m_requiresMandatoryUpdate; }
    /// Whether the start-up check may run; every assignment is also stored.
    bool autoCheckOnStartup() const { return m_autoCheckOnStartup; }
    void setAutoCheckOnStartup(bool autoCheckOnStartup);

Q_SIGNALS:
    /// A check found an update to offer (a new one or the one offered before); latestVersion()
    /// and requiresMandatoryUpdate() describe it whole by now.
    void offerAnnounced();
    // Each is emitted when its value changes, after the new value is stored.
    void updateAvailableChanged(bool updateAvailable);
    void latestVersionChanged();
    void lastCheckedChanged();
    void isCheckingChanged(bool isChecking);
    void requiresMandatoryUpdateChanged(bool requiresMandatoryUpdate);
    void autoCheckOnStartupChanged(bool autoCheckOnStartup);

private:
    void finishCheck();
    /// What a check does with a feed it has received and decoded.
    void applyFeed(const VersionInfo& feed);
    void endCheck();

    void setUpdateAvailable(bool value);
    void setLatestVersion(std::optional<VersionInfo> value);
    void setLastChecked(std::optional<QDateTime> value);
    void setIsChecking(bool value);
    void setRequiresMandatoryUpdate(bool value);

    common::SettingsStore& m_settings;
    common::Clock& m_clock;
    UrlOpener& m_opener;
    Options m_options;
    common::TimerQueue* m_timers;     // child
    QNetworkAccessManager* m_network; // child

    bool m_updateAvailable = false;
    std::optional<VersionInfo> m_latestVersion;
    std::optional<QDateTime> m_lastChecked;
    bool m_isChecking = false;
    bool m_requiresMandatoryUpdate = false;
    bool m_autoCheckOnStartup = true;

    // The check under way.
    QPointer<QNetworkReply> m_reply;
    CheckMode m_checkMode = CheckMode::userInitiated;
    common::TimerQueue::TimerId m_timeout = common::TimerQueue::TimerId::none;
    bool m_timedOut = false;
};

} // namespace zelvor::desktop
