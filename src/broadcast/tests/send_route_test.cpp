// Where encoded chunks go: the diagnostic copy up to its limit, and the send buffer of a
// destination that is not connected.

#include "broadcast/internal/destination_session.h"
#include "broadcast/internal/diagnostic_copy.h"
#include "broadcast/internal/send_route.h"
#include "streaming/icecast_client.h"
#include "support/manual_clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvor::broadcast::internal {
namespace {

using namespace Qt::StringLiterals;

// A file that cannot be opened gives the same empty result as an empty one, so callers check
// separately that the file exists.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two chunks make 120,000 bytes, below the limit. The third brings the total to 180,000 and is not
// cut at 160,000, which keeps the last chunk complete; after that the copy closes itself. The
// final 'y' shows that the 'z' bytes were dropped.
TEST(DiagnosticCopy, TakesWholeChunksUntilTheLimitIsCrossedThenCloses)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"Music/ZelvorBroadcaster"_s);
    DiagnosticCopy copy(folder);
    ASSERT_TRUE(copy.isOpen());
    EXPECT_TRUE(fileBytes(copy.path()).isEmpty()) << "made anew and empty at the start";

    const QByteArray chunk(60'000, 'x');
    copy.append(chunk);
    copy.append(chunk);
    copy.append(QByteArray(60'000, 'y')); // crosses 160,000: written whole
    copy.append(QByteArray(10, 'z'));     // after the limit: not written
    EXPECT_FALSE(copy.isOpen());
    const QByteArray written = fileBytes(copy.path());
    EXPECT_EQ(written.size(), 180'000);
    EXPECT_TRUE(written.endsWith('y'));
}

// A regular file stands where a parent folder is needed, so the folder cannot be created. The copy
// then starts out closed, and appending to it must stay harmless.
TEST(DiagnosticCopy, AFolderThatCannotBeMadeOnlyEndsTheCopy)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(u"file"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    DiagnosticCopy copy(dir.filePath(u"file/below"_s));
    EXPECT_FALSE(copy.isOpen());
    copy.append("anything"); // nothing happens
}

// The client was never told to connect, so both chunks of 8 bytes wait in its session's buffer, 16
// in total. A session without a client is skipped and buffers nothing.
TEST(SendRoute, ADestinationThatIsNotConnectedKeepsTheChunksInItsBuffer)
{
    test::ManualClock clock;
    auto withClient = std::make_shared<DestinationSession>(1);
    withClient->client = std::make_shared<streaming::IcecastClient>(clock);
    auto withoutClient = std::make_shared<DestinationSession>(1);
    const SendRoute route({withClient, withoutClient}, nullptr);

    route("page one", 960);
    route("page two", 960);
    EXPECT_EQ(withClient->sendBuffer.byteCount(), 16u);
    EXPECT_EQ(withoutClient->sendBuffer.byteCount(), 0u);
}

} // namespace
} // namespace zelvor::broadcast::internal
