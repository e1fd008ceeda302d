/*
 * Drives SystemDesktopServices through doubles that keep their callbacks, so a test can pick the
 * moment and the result of an answer. A reveal goes to the file manager first; a refusal there
 * leads to opening the parent folder through the opener, and the caller's callback is counted
 * along the way. The last test puts the D-Bus file manager on an unconnected connection instead.
 */
#include "desktop/desktop_services.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;

// Returning true only says that opening has started; the outcome stays stored until the test calls
// it, which keeps the two stages apart.
class NotingOpener final : public UrlOpener
{
public:
    bool openUrl(const QUrl& url, Outcome outcome) override
    {
        opened.push_back(url);
        outcomes.push_back(std::move(outcome));
        return true;
    }
    std::vector<QUrl> opened;
    std::vector<Outcome> outcomes;
};

/// A file manager that answers as the test says, when the test says.
class ScriptedFileManager final : public FileManagerService
{
public:
    void showItems(const QList<QUrl>& files, std::function<void(bool)> done) override
    {
        asked.push_back(files);
        pending = std::move(done);
    }
    void answer(bool accepted)
    {
        // Emptied before the call, so a callback that asks again can store a new pending one
        // without losing it.
        auto done = std::exchange(pending, {});
        done(accepted);
    }
    std::vector<QList<QUrl>> asked;
    std::function<void(bool)> pending;
};

TEST(SystemDesktopServices, ARevealFallsBackToTheFilesFolderOnlyWhenTheFileManagerFails)
{
    struct Row
    {
        const char* name;
        QString path;
        std::optional<bool> answer; // none: the file manager is not asked
        std::vector<QUrl> opened;
    };
    // The reveal settles once the desktop has dealt with it: at once for a path it refuses,
    // with the file manager's acceptance, or with the outcome of opening the folder.
    const Row rows[] = {
        {"shown by the file manager", u"/music/Recording_1.caf"_s, true, {}},
        {"file manager failed",
         u"/music/Recording_1.caf"_s,
         false,
         {QUrl::fromLocalFile(u"/music"_s)}},
        {"a name that reads as a URL stays a file",
         u"/music/a b#1?.caf"_s,
         false,
         {QUrl::fromLocalFile(u"/music"_s)}},
        {"empty path", QString(), std::nullopt, {}},
        {"relative path", u"Recording_1.caf"_s, std::nullopt, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NotingOpener opener;
        auto fileManager = std::make_unique<ScriptedFileManager>();
        // Taken before the move below, which empties the pointer but leaves the object where it
        // is.
        ScriptedFileManager& manager = *fileManager;
        SystemDesktopServices services(opener, std::move(fileManager));
        int settled = 0;
        services.revealFile(row.path, [&settled] { ++settled; });
        if (!row.answer) {
            EXPECT_TRUE(manager.asked.empty());
        } else {
            // Has to stop the test on failure: the next line indexes the request and answer()
            // calls its stored callback.
            ASSERT_EQ(manager.asked.size(), 1U);
            EXPECT_EQ(manager.asked[0], QList<QUrl>{QUrl::fromLocalFile(row.path)});
            EXPECT_TRUE(opener.opened.empty()) << "nothing is opened before the answer";
            EXPECT_EQ(settled, 0);
            manager.answer(*row.answer);
        }
        EXPECT_EQ(opener.opened, row.opened);
        // Reached with an outcome by the rows answered false: "/music" is open but settled is
        // still 0, and becomes 1 once the outcome arrives, even though that outcome is itself a
        // failure.
        if (!opener.outcomes.empty()) {
            EXPECT_EQ(settled, 0) << "the folder is still being opened";
            opener.outcomes.front()(UrlOpener::Result::noProgram);
        }
        EXPECT_EQ(settled, 1);
    }
}

TEST(SystemDesktopServices, AFolderIsOpenedAsAFileAddress)
{
    NotingOpener opener;
    SystemDesktopServices services(opener, std::make_unique<ScriptedFileManager>());
    services.openFolder(u"/home/me/Music/ZelvorBroadcaster"_s);
    // Must add nothing, so the list below holds the absolute folder alone.
    services.openFolder(u"relative"_s);
    EXPECT_EQ(opener.opened,
              std::vector<QUrl>{QUrl::fromLocalFile(u"/home/me/Music/ZelvorBroadcaster"_s)});
}

TEST(DBusFileManagerService, WithoutAFileManagerOnTheBusTheFolderIsOpened)
{
    NotingOpener opener;
    SystemDesktopServices services(
        opener, std::make_unique<DBusFileManagerService>(QDBusConnection(u"zelvor-test-no-bus"_s)));
    // No callback is passed here, and the folder may be opened later from the event loop, hence
    // the wait.
    services.revealFile(u"/music/Recording_1.caf"_s);
    ASSERT_TRUE(test::processEventsUntil([&] { return !opener.opened.empty(); }));
    EXPECT_EQ(opener.opened, std::vector<QUrl>{QUrl::fromLocalFile(u"/music"_s)});
}

} // namespace
} // namespace zelvor::desktop
