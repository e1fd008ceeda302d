/*
 * Checks that a slow sound server does not hold up the thread that asks it. An answer that comes
 * within the query's wait is returned by ask() itself; otherwise ask() returns nullopt and the
 * answer reaches the callback later, through the event loop. Holding the fake backend's queries
 * plays the silent server, and a wait of 0 ms keeps those tests from lingering in ask().
 */
#include "audio/sound_server_query.h"
#include "audio/testing/fake_audio_backend.h"
#include "support/event_loop.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace zelvor::audio {
namespace {

using testing::FakeAudioBackend;

/// The names of the server's sources, counting how often the server was asked.
struct SourceNames
{
    // The question copies this pointer, not the whole object, since it runs on another thread and
    // can outlast the query; hence also the atomic count.
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);

    SoundServerQuery<QStringList>::Question question() const
    {
        return [asked = asked](AudioBackend& backend) {
            // Counted before the server is reached, so a held question is already included.
            ++*asked;
            QStringList names;
            const auto sources = backend.sources();
            // When sources() yields no value, the answer is an empty list.
            for (const SourceInfo& source : sources.value_or(std::vector<SourceInfo>{})) {
                names.append(source.name);
            }
            return names;
        };
    }
};

std::shared_ptr<FakeAudioBackend> serverWith(const QStringList& names)
{
    auto backend = std::make_shared<FakeAudioBackend>();
    for (const QString& name : names) {
        backend->sourceList.push_back(SourceInfo{0, name, name, 2, false});
    }
    return backend;
}

TEST(SoundServerQuery, APromptAnswerIsReturnedByTheAskItself)
{
    const auto backend = serverWith({u"mic"_s});
    const SourceNames names;
    // The wait only bounds a broken test: the server in memory answers at once.
    SoundServerQuery<QStringList> query(backend, names.question(), 30'000ms);

    bool lateCalled = false;
    EXPECT_EQ(query.ask([&](const QStringList&) { lateCalled = true; }), QStringList{u"mic"_s});
    EXPECT_FALSE(query.isAsking());
    test::processPendingEvents();
    EXPECT_FALSE(lateCalled) << "an answer is handed on once";
    EXPECT_EQ(*names.asked, 1);
}

TEST(SoundServerQuery, AStalledServerLeavesTheMainThreadAndEveryAskGetsALaterAnswer)
{
    const auto backend = serverWith({u"mic"_s});
    const SourceNames names;
    SoundServerQuery<QStringList> query(backend, names.question(), 0ms);
    backend->holdQueries();

    std::vector<QStringList> first;
    std::vector<QStringList> second;
    EXPECT_EQ(query.ask([&](const QStringList& answer) { first.push_back(answer); }), std::nullopt);
    // The first question has to be at the server before the next asks, or they would not meet one
    // already out.
    ASSERT_TRUE(test::processEventsUntil([&] { return backend->heldQueryCount() == 1; }));
    // Asked again while the server is silent: no second question goes out now.
    EXPECT_EQ(query.ask([&](const QStringList& answer) { second.push_back(answer); }),
              std::nullopt);
    EXPECT_EQ(query.ask({}), std::nullopt);
    EXPECT_TRUE(query.isAsking());
    EXPECT_EQ(*names.asked, 1);

    // A device arrives, then the server answers.
    backend->sourceList.push_back(SourceInfo{1, u"usb"_s, u"usb"_s, 2, false});
    backend->releaseQueries();
    // The second callback comes last, after the follow-up question, so by then the first has run
    // too.
    ASSERT_TRUE(test::processEventsUntil([&] { return !second.empty(); }));
    EXPECT_EQ(first, std::vector<QStringList>{(QStringList{u"mic"_s, u"usb"_s})});
    EXPECT_EQ(second, std::vector<QStringList>{(QStringList{u"mic"_s, u"usb"_s})});
    EXPECT_EQ(*names.asked, 2) << "the later asks are answered by a question of their own";
    EXPECT_FALSE(query.isAsking());
}

TEST(SoundServerQuery, AnAnswerThatComesAfterTheQueryIsGoneGoesNowhere)
{
    const auto backend = serverWith({u"mic"_s});
    const SourceNames names;
    bool lateCalled = false;
    {
        SoundServerQuery<QStringList> query(backend, names.question(), 0ms);
        backend->holdQueries();
        query.ask([&](const QStringList&) { lateCalled = true; });
        ASSERT_TRUE(test::processEventsUntil([&] { return backend->heldQueryCount() == 1; }));
    }
    // The query was destroyed while its question was still held, so its destructor cannot have
    // waited for the answer.
    backend->releaseQueries();
    // The question's thread holds the backend until it has posted its answer and ended.
    ASSERT_TRUE(test::processEventsUntil([&] { return backend.use_count() == 1; }));
    // Gives an answer already posted its chance to arrive; without this the check below would
    // prove little.
    test::processPendingEvents();
    EXPECT_FALSE(lateCalled);
}

} // namespace
} // namespace zelvor::audio
