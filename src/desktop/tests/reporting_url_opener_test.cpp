#include "broadcast/testing/controller_rig.h"
#include "desktop/desktop_services.h"
#include "desktop/reporting_url_opener.h"
#include "desktop/testing/no_url_opener.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterErrorSeverity;

class OpeningOpener final : public UrlOpener
{
public:
    bool openUrl(const QUrl& url, Outcome /*outcome*/) override
    {
        opened.push_back(url);
        return true;
    }
    std::vector<QUrl> opened;
};

/// A file manager that is never there, as on a desktop without the service.
class MissingFileManager final : public FileManagerService
{
public:
    void showItems(const QList<QUrl>& /*files*/, std::function<void(bool)> done) override
    {
        done(false);
    }
};

TEST(ReportingUrlOpener, AnAddressThatCannotBeOpenedIsAWarningNamingIt)
{
    struct Row
    {
        const char* name;
        QUrl url;
        QString message;
    };
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString logs = home.filePath(u"ZelvorBroadcaster"_s);
    ASSERT_TRUE(QDir().mkpath(logs));
    const Row rows[] = {
        {"a folder by its path",
         QUrl::fromLocalFile(logs),
         u"Could not open the folder \""_s + logs +
             u"\": no program to show it could be started. Installing a file manager and "
             "xdg-utils provides one."_s},
        {"a folder that is not there",
         QUrl::fromLocalFile(u"/home/dj/Music/ZelvorBroadcaster"_s),
         u"Could not open the folder \"/home/dj/Music/ZelvorBroadcaster\": it does not exist."_s},
        {"a page without its user, query or fragment",
         QUrl(u"https://me:pw@auth.example.com/authorize?state=s3cr3t&client_id=x#top"_s),
         u"Could not open https://auth.example.com/authorize in a web browser: no program to open "
         "it could be started. Installing a web browser and xdg-utils provides one."_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        broadcast::testing::Rig rig;
        const auto state = rig.make(true);
        ReportingUrlOpener opener(std::make_unique<testing::NoUrlOpener>(), *state);

        EXPECT_FALSE(opener.openUrl(row.url, {}));
        EXPECT_EQ(state->lastError(), row.message);
        EXPECT_EQ(state->lastErrorSeverity(), BroadcasterErrorSeverity::warning);
    }
}

TEST(ReportingUrlOpener, AnOpenedAddressIsHandedOnWithoutAWord)
{
    broadcast::testing::Rig rig;
    const auto state = rig.make(true);
    auto inner = std::make_unique<OpeningOpener>();
    OpeningOpener& opened = *inner;
    ReportingUrlOpener opener(std::move(inner), *state);

    const QUrl page(u"https://example.com/download?v=2"_s);
    EXPECT_TRUE(opener.openUrl(page, {}));
    EXPECT_EQ(opened.opened, std::vector<QUrl>{page});
    EXPECT_EQ(state->lastError(), std::nullopt);
    EXPECT_TRUE(state->errorEvents().isEmpty());
}

// The windows' "Show in File Manager" and "Open Log Folder" go through the desktop services: on a
// desktop with neither the file manager service nor xdg-open, both end in the warning.
TEST(ReportingUrlOpener, AFolderTheDesktopCannotShowIsReported)
{
    broadcast::testing::Rig rig;
    const auto state = rig.make(true);
    ReportingUrlOpener opener(std::make_unique<testing::NoUrlOpener>(), *state);
    SystemDesktopServices services(opener, std::make_unique<MissingFileManager>());

    services.openFolder(u"/logs"_s);
    ASSERT_EQ(state->errorEvents().size(), 1);
    EXPECT_TRUE(state->lastError()->startsWith(u"Could not open the folder \"/logs\""_s));

    services.revealFile(u"/music/Recording_1.caf"_s);
    ASSERT_EQ(state->errorEvents().size(), 2);
    EXPECT_TRUE(state->lastError()->startsWith(u"Could not open the folder \"/music\""_s));
}

/// A stand-in for xdg-open in `folder`: notes the arguments it is given, one a line, and exits
/// with `status`.
QString openerProgram(const QTemporaryDir& folder, int status)
{
    QString path = folder.filePath(u"opener-%1"_s.arg(status));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) {
        return {};
    }
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.arguments\"\nexit " +
                 QByteArray::number(status) + "\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return path;
}

// xdg-open on a desktop where nothing is set up to open a folder or a page starts, says on its
// standard error that it has no method, and exits with 3: the same warning as an opener that cannot
// be started. A program it started that fails makes it exit with 4: there is a program, so the
// warning says that it failed rather than what to install.
TEST(ReportingUrlOpener, AnOpenerThatEndsInFailureIsReportedByWhatFailed)
{
    using Result = UrlOpener::Result;
    struct Row
    {
        const char* name;
        int status;
        Result result;
    };
    const Row rows[] = {
        {"nothing set up to open it", 3, Result::noProgram},
        {"the program for it failed", 4, Result::programFailed},
        {"opened", 0, Result::opened},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString recordings = folder.filePath(u"Zelvor Broadcaster"_s);
    ASSERT_TRUE(QDir().mkpath(recordings));
    const QUrl url = QUrl::fromLocalFile(recordings);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        broadcast::testing::Rig rig;
        const auto state = rig.make(true);
        const QString program = openerProgram(folder, row.status);
        ASSERT_FALSE(program.isEmpty());
        ReportingUrlOpener opener(std::make_unique<XdgUrlOpener>(program), *state);

        std::optional<Result> outcome;
        ASSERT_TRUE(opener.openUrl(url, [&](Result result) { outcome = result; }));
        ASSERT_TRUE(test::processEventsUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, row.result);
        if (row.result == Result::opened) {
            EXPECT_TRUE(state->errorEvents().isEmpty());
        } else {
            ASSERT_EQ(state->errorEvents().size(), 1);
            EXPECT_EQ(state->lastError(), ReportingUrlOpener::failureMessage(url, row.result));
            EXPECT_EQ(state->lastErrorSeverity(), BroadcasterErrorSeverity::warning);
        }
        // The address reached the opener whole, as its one argument.
        QFile arguments(program + u".arguments"_s);
        ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
        EXPECT_EQ(arguments.readAll(), url.toString(QUrl::FullyEncoded).toUtf8() + '\n');
    }
    EXPECT_EQ(ReportingUrlOpener::failureMessage(url, Result::programFailed),
              u"Could not open the folder \""_s + recordings +
                  u"\": the file manager failed to open it."_s);
    EXPECT_EQ(ReportingUrlOpener::failureMessage(QUrl(u"https://example.com/get?v=2"_s),
                                                 Result::programFailed),
              u"Could not open https://example.com/get in a web browser: the browser failed to "
              "open it."_s);

    broadcast::testing::Rig rig;
    const auto state = rig.make(true);
    ReportingUrlOpener missing(std::make_unique<XdgUrlOpener>(folder.filePath(u"none"_s)), *state);
    EXPECT_FALSE(missing.openUrl(
        url, [](UrlOpener::Result) { ADD_FAILURE() << "no outcome without a start"; }));
    EXPECT_EQ(state->lastError(), ReportingUrlOpener::failureMessage(url));
}

} // namespace
} // namespace zelvor::desktop
