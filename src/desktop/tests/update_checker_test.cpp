// The update checker against a local feed server over TLS (a test CA), with a clock moved by hand
// and a settings file of its own: what each answer of the feed does to the offer, the skipped
// version, the start-up check's switch and 12-hour spacing, the time-out, which download
// addresses reach the desktop, and that every assignment is announced.

#include "common/settings_store.h"
#include "desktop/update_checker.h"
#include "desktop/url_opener.h"
#include "support/event_loop.h"
#include "support/https_test_server.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/scripted_tcp_server.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zelvor::desktop {
namespace {

using test::HttpsTestServer;
using Response = HttpsTestServer::Response;
using CheckMode = UpdateChecker::CheckMode;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

const QString kFeedPath = QString::fromLatin1(kUpdateFeedPath);

// Takes the place of the desktop: it notes the address and reports success, so a test can check
// what would have been opened.
class RecordingUrlOpener final : public UrlOpener
{
public:
    bool openUrl(const QUrl& url, Outcome /*outcome*/) override
    {
        opened.push_back(url);
        return true;
    }

    std::vector<QUrl> opened;
};

// The texts are joined without escaping, so they must hold no quote or backslash. Without a
// minimum version the member is left out, while an empty one is written as "minimumVersion":"",
// which lets the tests tell the two apart.
QByteArray feedJson(const QString& version,
                    const std::optional<QString>& minimumVersion = std::nullopt,
                    const QString& downloadURL = u"https://www.example.org/download"_s)
{
    // The raw literals carry the quotes of the JSON itself: the first one ends with the quote that
    // opens the version's value, and the next begins with the quote that closes it.
    QByteArray json = R"({"version":")" + version.toUtf8() +
                      R"(","build":"77","releaseNotes":"Notes","downloadURL":")" +
                      downloadURL.toUtf8() + R"(","releaseDate":"2024-05-01")";
    if (minimumVersion) {
        json += R"(,"minimumVersion":")" + minimumVersion->toUtf8() + '"';
    }
    return json + '}';
}

Response feed(const QString& version, const std::optional<QString>& minimumVersion = std::nullopt)
{
    return Response::json(200, feedJson(version, minimumVersion));
}

// GoogleTest builds a new fixture for each test, so settings, clock, requests and log lines do not
// pass from one test to another. Checkers work on the fixture's settings, clock and opener; the
// tests keep them as locals, so they are gone before those members are destroyed.
class UpdateCheckerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here makes GoogleTest leave out the test body, so the tests may count
        // on a usable folder and a listening server.
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<common::SettingsStore>(settingsPath());
        ASSERT_TRUE(server.listen()) << "the HTTPS test server could not start (openssl missing?)";
    }

    QString settingsPath() const { return dir.filePath(u"settings.ini"_s); }

    // Checkers made in one test share the settings store, so a second call behaves like the next
    // launch of the application. An empty address stands for the local feed server.
    std::unique_ptr<UpdateChecker> makeChecker(const QUrl& feedURL = {})
    {
        UpdateChecker::Options options;
        options.feedURL = feedURL.isEmpty() ? server.url(kFeedPath) : feedURL;
        // The local server's certificate comes from the test authority, which the checker has to
        // accept for the TLS connection to succeed.
        options.extraCaCertificates = HttpsTestServer::caCertificates();
        // Reads the fixture's field when it is called, so a test sets installed before it makes
        // its checker.
        options.installedVersion = [this] {
            return installed;
        };
        return std::make_unique<UpdateChecker>(*settings, clock, opener, options);
    }

    /// One check with the given answer of the feed, run to its end.
    void check(UpdateChecker& checker, Response response, CheckMode mode = CheckMode::userInitiated)
    {
        // The answer is queued first, so it is ready when the request comes in.
        server.queueResponse(std::move(response));
        checker.checkForUpdates(mode);
        // The check must have begun by the time the call returns; otherwise the wait below would
        // end at once, having seen nothing. A failed assertion leaves only this helper, not the
        // test that called it.
        ASSERT_TRUE(checker.isChecking());
        ASSERT_TRUE(test::processEventsUntil([&] { return !checker.isChecking(); }));
    }

    // Turns the absence of an offer into nullopt, so that a test can compare "nothing offered" and
    // a version with the same expression.
    std::optional<QString> offeredVersion(const UpdateChecker& checker) const
    {
        if (!checker.latestVersion()) {
            return std::nullopt;
        }
        return checker.latestVersion()->version;
    }

    // Declared before the settings store and therefore destroyed after it, so the folder is still
    // there while the store goes away.
    QTemporaryDir dir;
    std::unique_ptr<common::SettingsStore> settings;
    test::ManualClock clock;
    RecordingUrlOpener opener;
    HttpsTestServer server;
    test::LogCapture log;
    QString installed = u"1.2"_s;
};

TEST_F(UpdateCheckerTest, StartsWithNothingOfferedAndTheStartUpCheckOn)
{
    // An empty version is reported as 0.0.0, which is why even 0.0.1 counts as newer below.
    installed.clear();
    const auto checker = makeChecker();
    EXPECT_FALSE(checker->updateAvailable());
    EXPECT_FALSE(checker->latestVersion().has_value());
    EXPECT_FALSE(checker->lastChecked().has_value());
    EXPECT_FALSE(checker->isChecking());
    EXPECT_FALSE(checker->requiresMandatoryUpdate());
    EXPECT_TRUE(checker->autoCheckOnStartup());
    EXPECT_EQ(checker->installedVersion(), u"0.0.0"_s);
    // The start-up check is on by default, and reading that default must not write it into the
    // settings.
    EXPECT_FALSE(settings->contains(QString::fromLatin1(UpdateChecker::kAutoCheckKey)));

    // Without a version of its own the application takes any positive version as newer.
    check(*checker, feed(u"0.0.1"_s));
    EXPECT_EQ(offeredVersion(*checker), u"0.0.1"_s);

    // Only the form of the built-in address is checked: valid, https, with some host and the known
    // path.
    const QUrl defaultFeed = defaultUpdateFeedURL();
    EXPECT_TRUE(defaultFeed.isValid());
    EXPECT_EQ(defaultFeed.scheme(), u"https"_s);
    EXPECT_FALSE(defaultFeed.host().isEmpty());
    EXPECT_EQ(defaultFeed.path(), kFeedPath);
}

TEST_F(UpdateCheckerTest, EachAnswerOfTheFeedSetsOrKeepsTheOffer)
{
    struct Case
    {
        const char* what;
        QString installed;
        Response answer;
        std::optional<QString> offered; // after a standing offer of "9.0"
        bool mandatory;
        bool checked; // lastChecked moves
        // A part of an expected log line; empty when the case looks for none.
        QString logLine;
    };
    // The expected offer wherever the answer settles nothing: a failed check must not take away
    // what an earlier one found.
    const std::optional<QString> kept = u"9.0"_s;
    // Versions compare part by part as numbers: 1.10 is above 1.9, 1.2.0 equals 1.2, and 1.1.9 is
    // below 1.2. A readable answer with nothing newer withdraws the standing 9.0, while an
    // unusable one keeps it. The minimum decides by itself: with 1.5 installed, a feed of 1.3 with
    // minimum 2.0 is offered although it is older, and it is mandatory because 1.5 is below 2.0.
    // Being exactly at the minimum is enough, so 1.3 with minimum 1.3 stays optional.
    const Case cases[] = {
        {"newer", u"1.2"_s, feed(u"1.4"_s), u"1.4"_s, false, true, u"Update available: 1.4"_s},
        {"newer by number", u"1.9"_s, feed(u"1.10"_s), u"1.10"_s, false, true, {}},
        {"same", u"1.2"_s, feed(u"1.2.0"_s), std::nullopt, false, true, u"App is up to date"_s},
        {"older", u"1.2"_s, feed(u"1.1.9"_s), std::nullopt, false, true, {}},
        {"only a 1 reads", u"1.2"_s, feed(u"1.2-beta"_s), std::nullopt, false, true, {}},
        {"below the minimum",
         u"1.2"_s,
         feed(u"1.4"_s, u"1.3"_s),
         u"1.4"_s,
         true,
         true,
         u"Remote version: 1.4, local: 1.2"_s},
        {"below the minimum of an older version",
         u"1.5"_s,
         feed(u"1.3"_s, u"2.0"_s),
         u"1.3"_s,
         true,
         true,
         {}},
        {"at the minimum", u"1.3"_s, feed(u"1.4"_s, u"1.3"_s), u"1.4"_s, false, true, {}},
        {"empty minimum", u"1.2"_s, feed(u"1.4"_s, u""_s), u"1.4"_s, false, true, {}},
        {"not published",
         u"1.2"_s,
         Response::json(404, "{}"),
         kept,
         false,
         false,
         u"No version published yet for broadcaster"_s},
        {"server error",
         u"1.2"_s,
         Response::json(500, feedJson(u"1.4"_s)),
         kept,
         false,
         false,
         u"Server returned HTTP 500"_s},
        {"not 200", u"1.2"_s, Response::json(204, {}), kept, false, false, u"HTTP 204"_s},
        {"redirected to http",
         u"1.2"_s,
         Response::redirect(QUrl(u"http://127.0.0.1:9"_s + kFeedPath)),
         kept,
         false,
         false,
         u"Update check failed: "_s},
        {"malformed JSON",
         u"1.2"_s,
         Response::json(200, R"({"version":"1.4",)"),
         kept,
         false,
         false,
         u"Update check failed: "_s},
        {"a numeric build",
         u"1.2"_s,
         Response::json(200, feedJson(u"1.4"_s).replace(R"("77")", "77")),
         kept,
         false,
         false,
         u"is not a string"_s},
        {"no release date",
         u"1.2"_s,
         Response::json(200, feedJson(u"1.4"_s).replace(R"("releaseDate")", R"("date")")),
         kept,
         false,
         false,
         u"Update check failed: "_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installed = c.installed;
        const auto checker = makeChecker();
        // 9.0 is above every installed version in the table and has no minimum, so each case
        // begins with the same optional offer.
        check(*checker, feed(u"9.0"_s));
        ASSERT_EQ(offeredVersion(*checker), kept);
        const QDateTime firstCheck = clock.wallNow();
        ASSERT_EQ(checker->lastChecked(), firstCheck);
        // Time moves only by hand, so the hour makes the first and the second check tell apart in
        // lastChecked.
        clock.advance(1h);

        check(*checker, c.answer);
        EXPECT_EQ(offeredVersion(*checker), c.offered);
        EXPECT_EQ(checker->updateAvailable(), c.offered.has_value());
        EXPECT_EQ(checker->requiresMandatoryUpdate(), c.mandatory);
        // Only an answer that could be read moves the time. A failed check leaves the first one
        // standing, both in the checker and in the settings.
        const QDateTime expectedCheck = c.checked ? clock.wallNow() : firstCheck;
        EXPECT_EQ(checker->lastChecked(), expectedCheck);
        EXPECT_EQ(settings->value(QString::fromLatin1(UpdateChecker::kLastCheckKey)).toDateTime(),
                  expectedCheck);
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logLine)) << log.lines().join(u'\n').toStdString();
        }
    }

    ASSERT_FALSE(server.requests().empty());
    // Requests pile up over the cases, so the last one belongs to the second check of the final
    // case.
    const HttpsTestServer::Request& request = server.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, kFeedPath.toUtf8());
    EXPECT_EQ(request.header("User-Agent"), "ZelvorBroadcaster/1.0");
}

TEST_F(UpdateCheckerTest, AnUpToDateAnswerWithdrawsAMandatoryOffer)
{
    const auto checker = makeChecker();
    // The installed 1.2 is below the minimum 1.3, which makes the offer mandatory.
    check(*checker, feed(u"1.4"_s, u"1.3"_s));
    ASSERT_TRUE(checker->requiresMandatoryUpdate());
    // Now the feed names the installed version and a minimum of 1.0 that it meets, so the offer
    // and its mandatory flag must go together.
    check(*checker, feed(u"1.2"_s, u"1.0"_s));
    EXPECT_FALSE(checker->updateAvailable());
    EXPECT_FALSE(checker->latestVersion().has_value());
    EXPECT_FALSE(checker->requiresMandatoryUpdate());
}

TEST_F(UpdateCheckerTest, ASilentServerEndsTheCheckAtTheTimeOutAndASecondCheckIsRefusedMeanwhile)
{
    // A peer that accepts the connection and never says a word, not even TLS.
    test::ScriptedTcpServer silent;
    ASSERT_TRUE(silent.listen());
    const auto checker =
        makeChecker(QUrl(u"https://127.0.0.1:%1%2"_s.arg(silent.port()).arg(kFeedPath)));
    int checkingSignals = 0;
    QObject::connect(checker.get(), &UpdateChecker::isCheckingChanged, [&] { ++checkingSignals; });

    checker->checkForUpdates();
    // Time may move only once the connection stands, so that the time-out strikes a check which is
    // waiting for the server.
    ASSERT_TRUE(test::processEventsUntil([&] { return silent.connectionCount() == 1; }));
    checker->checkForUpdates(CheckMode::silent);
    EXPECT_TRUE(log.contains(u"Check already in progress, skipping"_s));
    EXPECT_EQ(checkingSignals, 1); // the refusal changed nothing

    // The limit is 60 seconds on the manual clock: after 59 the check still runs, and one more
    // second ends it without any real waiting.
    clock.advance(59s);
    test::processPendingEvents();
    EXPECT_TRUE(checker->isChecking());
    clock.advance(1s);
    ASSERT_TRUE(test::processEventsUntil([&] { return !checker->isChecking(); }));
    EXPECT_TRUE(log.contains(u"Update check failed: The request timed out."_s));
    // A check that timed out does not count as made, so it does not start the 12-hour spacing of
    // the start-up check.
    EXPECT_FALSE(checker->lastChecked().has_value());
    EXPECT_FALSE(checker->updateAvailable());
    EXPECT_EQ(silent.connectionCount(), 1);

    // The next check goes out on a connection of its own, not on the stalled one.
    checker->checkForUpdates();
    ASSERT_TRUE(test::processEventsUntil([&] { return silent.connectionCount() == 2; }));
    // Connections are numbered from 0, so this is the stalled one of the first check.
    EXPECT_FALSE(silent.isOpen(0));
    // Ends the second check by the same time-out, before the checker and the server go away.
    clock.advance(60s);
    ASSERT_TRUE(test::processEventsUntil([&] { return !checker->isChecking(); }));
}

TEST_F(UpdateCheckerTest, ARefusedConnectionFailsTheCheck)
{
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port. The probe closes at the end of the scope, which
        // leaves a number that nothing listens on.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const auto checker =
        makeChecker(QUrl(u"https://127.0.0.1:%1%2"_s.arg(closedPort).arg(kFeedPath)));
    checker->checkForUpdates();
    ASSERT_TRUE(test::processEventsUntil([&] { return !checker->isChecking(); }));
    EXPECT_TRUE(log.contains(u"Update check failed: "_s));
    EXPECT_FALSE(checker->lastChecked().has_value());
}

TEST_F(UpdateCheckerTest, ASkippedVersionIsPassedOverOnlyBySilentChecks)
{
    const auto checker = makeChecker();
    check(*checker, feed(u"1.4"_s));
    // Skipping does two things: it stores the text of the offered version and withdraws the offer.
    checker->skipVersion();
    EXPECT_FALSE(checker->updateAvailable());
    EXPECT_FALSE(checker->latestVersion().has_value());
    EXPECT_EQ(settings->value(QString::fromLatin1(UpdateChecker::kSkipVersionKey)).toString(),
              u"1.4"_s);

    clock.advance(1h);
    check(*checker, feed(u"1.4"_s), CheckMode::silent);
    EXPECT_FALSE(checker->updateAvailable());
    EXPECT_TRUE(log.contains(u"Version 1.4 skipped by user"_s));
    EXPECT_EQ(checker->lastChecked(), clock.wallNow()); // the check itself succeeded

    // A check by the user passes over the stored skip without needing it to be removed, as the
    // silent check after it still meets the same skip.
    check(*checker, feed(u"1.4"_s)); // the user asks: offered again
    EXPECT_EQ(offeredVersion(*checker), u"1.4"_s);
    // A silent check that meets the skipped version leaves a standing offer alone.
    check(*checker, feed(u"1.4"_s), CheckMode::silent);
    EXPECT_EQ(offeredVersion(*checker), u"1.4"_s);
    EXPECT_TRUE(checker->updateAvailable());

    checker->skipVersion();
    // The skip is matched as text: the stored "1.4" is not "1.4.0", although as version numbers
    // the two are equal.
    check(*checker, feed(u"1.4.0"_s), CheckMode::silent); // the text differs
    EXPECT_EQ(offeredVersion(*checker), u"1.4.0"_s);

    // The skip outlives the checker.
    checker->skipVersion();
    // The skip just made replaced "1.4" with "1.4.0" in the shared settings, and that is where the
    // new checker finds it.
    const auto next = makeChecker();
    check(*next, feed(u"1.4.0"_s), CheckMode::silent);
    EXPECT_FALSE(next->updateAvailable());
}

TEST_F(UpdateCheckerTest, AMandatoryUpdateIgnoresTheSkipAndCannotBeSkippedOrDownloadedAway)
{
    // As if the user had skipped 1.4 while it was still optional.
    settings->setValue(QString::fromLatin1(UpdateChecker::kSkipVersionKey), u"1.4"_s);
    const auto checker = makeChecker();
    check(*checker, feed(u"1.4"_s, u"1.3"_s), CheckMode::silent);
    ASSERT_TRUE(checker->requiresMandatoryUpdate());
    EXPECT_EQ(offeredVersion(*checker), u"1.4"_s);

    // A different text is stored so that a write would show: had "1.4" been left in place, a skip
    // that wrongly stored 1.4 again would go unnoticed.
    settings->setValue(QString::fromLatin1(UpdateChecker::kSkipVersionKey), u"1.0"_s);
    checker->skipVersion();
    checker->downloadUpdate();
    EXPECT_TRUE(checker->requiresMandatoryUpdate());
    EXPECT_TRUE(checker->updateAvailable());
    EXPECT_EQ(offeredVersion(*checker), u"1.4"_s);
    EXPECT_EQ(settings->value(QString::fromLatin1(UpdateChecker::kSkipVersionKey)).toString(),
              u"1.0"_s);
    // Exactly one address, from downloadUpdate(): opening the download works for a mandatory offer
    // but does not settle it.
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened.front(), QUrl(u"https://www.example.org/download"_s));
}

TEST_F(UpdateCheckerTest, TheStartUpCheckRunsWhenSwitchedOnAndTwelveHoursHavePassed)
{
    const QString lastCheckKey = QString::fromLatin1(UpdateChecker::kLastCheckKey);
    const QString autoKey = QString::fromLatin1(UpdateChecker::kAutoCheckKey);
    struct Case
    {
        const char* what;
        QVariant lastCheck; // stored before the checker is made; invalid: nothing stored
        QVariant autoCheck;
        bool runs;
        QString logLine;
    };
    // A handler answers however many requests come, so the cases that must send none leave no
    // queued answer behind for the next.
    server.setHandler([](const HttpsTestServer::Request&) { return feed(u"1.4"_s); });
    // The clock is not moved in this test, so the stored times keep their exact distance from the
    // moment of the check.
    const QDateTime now = clock.wallNow();
    // The limit is 43,200 seconds, or 12 hours. 60 seconds less is too soon, although the log
    // rounds 11 h 59 min to 12h, while exactly 12 hours is enough. A time in the future gives a
    // negative age, here -1h, which is also below the limit, so no check runs. A stored value that
    // is not a date counts as no earlier check.
    const Case cases[] = {
        {"first launch", {}, {}, true, u"Starting automatic update check"_s},
        {"11 h 59 min ago",
         now.addSecs(-(43'200 - 60)),
         {},
         false,
         u"Skipping — last checked 12h ago (12h cooldown)"_s},
        {"12 h ago", now.addSecs(-43'200), {}, true, {}},
        {"two days ago", now.addDays(-2), {}, true, {}},
        {"in the future", now.addSecs(3600), {}, false, u"last checked -1h ago"_s},
        {"not a date", u"yesterday"_s, {}, true, {}},
        {"switched off", {}, false, false, u"Auto-check disabled by user preference"_s},
        {"switched on", now.addDays(-1), true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The checker of the case before may have stored its own time here, so both keys are
        // cleared first.
        settings->remove(lastCheckKey);
        settings->remove(autoKey);
        // An invalid value means that the key stays absent, which for the switch is not the same
        // as a stored false.
        if (c.lastCheck.isValid()) {
            settings->setValue(lastCheckKey, c.lastCheck);
        }
        if (c.autoCheck.isValid()) {
            settings->setValue(autoKey, c.autoCheck);
        }
        const auto checker = makeChecker();
        // The server keeps the requests of the earlier cases, so only the increase tells what this
        // case sent.
        const std::size_t requestsBefore = server.requests().size();

        checker->checkForUpdatesIfNeeded();
        EXPECT_FALSE(checker->isChecking()); // the check starts from the event loop
        if (c.runs) {
            // The check has not begun yet, so isChecking() alone would end the wait at once; the
            // new request proves that it ran.
            ASSERT_TRUE(test::processEventsUntil([&] {
                return server.requests().size() == requestsBefore + 1 && !checker->isChecking();
            }));
            EXPECT_EQ(checker->lastChecked(), now);
        } else {
            // Gives a check that was wrongly put off to the event loop the chance to start before
            // its absence is asserted.
            test::processPendingEvents();
            EXPECT_FALSE(checker->isChecking());
            EXPECT_EQ(server.requests().size(), requestsBefore);
        }
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logLine)) << log.lines().join(u'\n').toStdString();
        }
    }

    // A manual check goes out with the start-up check switched off.
    settings->setValue(autoKey, false);
    const auto checker = makeChecker();
    check(*checker, feed(u"1.4"_s));
    EXPECT_EQ(offeredVersion(*checker), u"1.4"_s);
}

TEST_F(UpdateCheckerTest, TheSwitchAndTheLastCheckAreStoredForTheNextLaunch)
{
    {
        // The scope ends the first checker, so what the next one knows can only come from the
        // settings.
        const auto checker = makeChecker();
        checker->setAutoCheckOnStartup(false);
        check(*checker, feed(u"1.4"_s));
    }
    // Writes the values out to the file, which the second store below reads for itself.
    ASSERT_TRUE(settings->sync().has_value());
    const common::SettingsStore reread(settingsPath());
    const QVariant stored = reread.value(QString::fromLatin1(UpdateChecker::kLastCheckKey));
    EXPECT_EQ(stored.metaType().id(), QMetaType::QDateTime); // a date, not a text

    const auto next = makeChecker();
    EXPECT_FALSE(next->autoCheckOnStartup());
    EXPECT_EQ(next->lastChecked(), clock.wallNow());
    EXPECT_FALSE(next->updateAvailable()); // the offer itself is not kept
}

// The values' signals say that a value changed; an offer has its own announcement, made for every
// check that finds one, once the offer is whole.
TEST_F(UpdateCheckerTest, ValuesSignalTheirChangesAndEachOfferFoundIsAnnouncedWhole)
{
    const auto checker = makeChecker();
    // The lists record the values as well as their number, so a missing, repeated or reversed
    // change shows up in the comparison.
    std::vector<bool> available;
    int latest = 0;
    int lastChecked = 0;
    std::vector<bool> checking;
    std::vector<bool> mandatory;
    std::vector<bool> autoCheck;
    std::vector<std::pair<QString, bool>> announced; // the offer and its mandatory flag, as seen
    QObject::connect(checker.get(), &UpdateChecker::updateAvailableChanged, [&](bool value) {
        available.push_back(value);
    });
    QObject::connect(checker.get(), &UpdateChecker::latestVersionChanged, [&] { ++latest; });
    QObject::connect(checker.get(), &UpdateChecker::lastCheckedChanged, [&] { ++lastChecked; });
    QObject::connect(checker.get(), &UpdateChecker::isCheckingChanged, [&](bool value) {
        checking.push_back(value);
    });
    QObject::connect(checker.get(),
                     &UpdateChecker::requiresMandatoryUpdateChanged,
                     [&](bool value) { mandatory.push_back(value); });
    QObject::connect(checker.get(), &UpdateChecker::autoCheckOnStartupChanged, [&](bool value) {
        autoCheck.push_back(value);
    });
    // The state is read inside the handler, at the moment of the announcement. Values set only
    // afterwards would be caught here, and the pair keeps the mandatory flag as a listener would
    // see it.
    QObject::connect(checker.get(), &UpdateChecker::offerAnnounced, [&] {
        ASSERT_TRUE(checker->updateAvailable());
        ASSERT_TRUE(checker->latestVersion());
        announced.emplace_back(checker->latestVersion()->version,
                               checker->requiresMandatoryUpdate());
    });

    // The same offer twice: announced twice (the update sheet shows it again), changed once.
    check(*checker, feed(u"1.4"_s));
    // A second apart, the two checks store different times, so lastChecked changes twice while the
    // offer itself changes once.
    clock.advance(1s);
    check(*checker, feed(u"1.4"_s));
    EXPECT_EQ(available, (std::vector<bool>{true}));
    EXPECT_EQ(latest, 1);
    EXPECT_EQ(lastChecked, 2);
    EXPECT_EQ(checking, (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(mandatory.empty());
    EXPECT_EQ(announced,
              (std::vector<std::pair<QString, bool>>{{u"1.4"_s, false}, {u"1.4"_s, false}}));

    // Turned mandatory: announced as mandatory, never as the optional offer of its version.
    check(*checker, feed(u"1.5"_s, u"1.3"_s));
    // The installed 1.2 is below 1.3, so the flag goes up. updateAvailable was already true and
    // stays so, which is why its list does not grow.
    EXPECT_EQ(mandatory, (std::vector<bool>{true}));
    EXPECT_EQ(announced.back(), (std::pair<QString, bool>{u"1.5"_s, true}));
    EXPECT_EQ(available, (std::vector<bool>{true}));

    // A failed check announces only the check itself.
    const std::size_t announcements = announced.size();
    check(*checker, Response::json(500, {}));
    // One change for 1.4 and one for 1.5; the failed check adds none.
    EXPECT_EQ(latest, 2);
    EXPECT_EQ(announced.size(), announcements);

    // The same version without a minimum makes the offer optional again. This step is needed
    // because a mandatory offer would refuse the skip that follows.
    check(*checker, feed(u"1.5"_s));
    checker->skipVersion();
    checker->skipVersion(); // nothing offered any more: nothing changes
    EXPECT_EQ(available, (std::vector<bool>{true, false}));
    // The false comes from the check that dropped the minimum, before the skip, and withdrawing
    // the offer adds no second one.
    EXPECT_EQ(mandatory, (std::vector<bool>{true, false}));

    // The switch is on from the start, so setting it to true changes nothing. The first false is
    // the one change, and the repeated false is silent again.
    checker->setAutoCheckOnStartup(true);
    checker->setAutoCheckOnStartup(false);
    checker->setAutoCheckOnStartup(false);
    EXPECT_EQ(autoCheck, (std::vector<bool>{false}));
    EXPECT_FALSE(settings->value(QString::fromLatin1(UpdateChecker::kAutoCheckKey)).toBool());
}

TEST_F(UpdateCheckerTest, OnlyAnHttpsDownloadAddressIsOpened)
{
    const std::pair<QString, bool> cases[] = {
        {u"https://www.example.org/app-1.4.tar.gz"_s, true},
        {u"HTTPS://www.example.org/app"_s, true},
        {u"http://www.example.org/app"_s, false},
        {u"file:///usr/bin/xterm"_s, false},
        {u"/usr/share/applications/evil.desktop"_s, false},
        {u"javascript:alert(1)"_s, false},
        {u"zelvorbroadcaster://auth/callback?code=1"_s, false},
        {u"https:///no-host"_s, false},
        {u"https://www.exa mple.org/app"_s, false},
        {u""_s, false},
    };
    const auto checker = makeChecker();
    for (const auto& [address, opens] : cases) {
        SCOPED_TRACE(address.toStdString());
        opener.opened.clear();
        check(*checker, Response::json(200, feedJson(u"1.4"_s, std::nullopt, address)));
        // The address is judged only when the download is asked for, so an unusable one does not
        // stop the version from being offered.
        ASSERT_TRUE(checker->updateAvailable());
        checker->downloadUpdate();
        // This has to stop the test on failure, since front() below needs an entry in the list.
        ASSERT_EQ(opener.opened.size(), opens ? 1u : 0u);
        if (opens) {
            EXPECT_EQ(opener.opened.front(), QUrl(address));
        }
        EXPECT_TRUE(checker->updateAvailable()); // the offer stays
    }

    // The last offer is optional, so the skip withdraws it and leaves downloadUpdate() without an
    // address to open.
    checker->skipVersion();
    opener.opened.clear();
    checker->downloadUpdate(); // nothing offered
    EXPECT_TRUE(opener.opened.empty());
}

} // namespace
} // namespace zelvor::desktop
