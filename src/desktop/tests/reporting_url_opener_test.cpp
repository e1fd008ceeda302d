#include "broadcast/testing/controller_rig.h"
#include "desktop/desktop_services.h"
#include "desktop/reporting_url_opener.h"
#include "desktop/testing/no_url_opener.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterErrorSeverity;

class OpeningOpener final : public UrlOpener
{
public:
    bool openUrl(const QUrl& url) override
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
    const Row rows[] = {
        {"a folder by its path",
         QUrl::fromLocalFile(u"/home/dj/.local/state/ZelvorBroadcaster"_s),
         u"Could not open the folder \"/home/dj/.local/state/ZelvorBroadcaster\": no program to "
         "show it could be started. Installing xdg-utils provides one."_s},
        {"a page without its user, query or fragment",
         QUrl(u"https://me:pw@auth.example.com/authorize?state=s3cr3t&client_id=x#top"_s),
         u"Could not open https://auth.example.com/authorize in a web browser: no program to open "
         "it could be started. Installing xdg-utils provides one."_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        broadcast::testing::Rig rig;
        const auto state = rig.make(true);
        ReportingUrlOpener opener(std::make_unique<testing::NoUrlOpener>(), *state);

        EXPECT_FALSE(opener.openUrl(row.url));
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
    EXPECT_TRUE(opener.openUrl(page));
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

} // namespace
} // namespace zelvor::desktop
