// What a quitting application waits for: the keyring's outstanding work (a key typed before the
// keyring first answered included) within its own short bound, alongside the broadcast's end on
// its servers within a longer one; a keyring that never answers, or was given up, does not hold
// the quit beyond its bound. The controller runs on a manual clock with a keyring that answers
// when the test says.

#include "broadcast/testing/controller_rig.h"
#include "common/keyring_session.h"
#include "desktop/quit_wait.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <optional>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using broadcast::testing::Rig;
using model::ServerDestination;
using std::chrono::milliseconds;

std::shared_ptr<ServerDestination> destination(const QString& name, const QString& key)
{
    model::StreamConfig config;
    config.serverURL = name.toLower() + u".example.org"_s;
    config.streamKey = key;
    return std::make_shared<ServerDestination>(QUuid::createUuid(), config, name, true);
}

QString idText(const std::shared_ptr<ServerDestination>& destination)
{
    return destination->id().toString(QUuid::WithoutBraces).toUpper();
}

/// The stream keys the keyring holds now, by destination id.
QJsonObject keysIn(common::SecretStore& keyring)
{
    const auto stored = keyring.get(broadcast::testing::kKeysAccount, broadcast::testing::kService);
    return stored && *stored ? QJsonDocument::fromJson(stored->value().toUtf8()).object()
                             : QJsonObject();
}

TEST(QuitWait, AKeyTypedBeforeTheKeyringsFirstAnswerReachesTheKeyringBeforeTheQuit)
{
    Rig rig;
    const auto main = destination(u"Main"_s, u"key-1"_s);
    rig.storeDestinations({main});
    rig.keyring.hold();
    const auto state = rig.make(true);
    const auto added = destination(u"Added"_s, u"key-2"_s);
    EXPECT_FALSE(state->addDestination(added)) << "waits in memory for the stored keys";

    QuitWait wait(rig.clock, rig.session(), [] { return true; });
    std::optional<QJsonObject> keysAtQuit;
    wait.start([&] { keysAtQuit = keysIn(rig.secrets); });
    rig.clock.advance(QuitWait::kKeyringBound - 100ms);
    test::processPendingEvents();
    ASSERT_FALSE(keysAtQuit) << "quit while the keyring had work";

    // The keyring answers within the bound: its read of the stored keys sends the write of the
    // new one, and the quit comes once that is answered too.
    rig.keyring.release();
    ASSERT_TRUE(test::processEventsUntil([&] { return keysAtQuit.has_value(); }));
    EXPECT_EQ(keysAtQuit->value(idText(main))[u"key"_s], u"key-1"_s);
    EXPECT_EQ(keysAtQuit->value(idText(added))[u"key"_s], u"key-2"_s);
}

TEST(QuitWait, TheKeyringAndTheBroadcastsEndAreWaitedForAtOnceEachWithinItsBound)
{
    enum class Keyring
    {
        neverAnswers,
        givenUp, // timed out before the quit, a key typed since
    };
    struct Case
    {
        const char* name;
        Keyring keyring;
        std::optional<milliseconds> broadcastEndsAfter; // never when empty
        milliseconds quitAfter;
    };
    const Case cases[] = {
        {"keyring never answers", Keyring::neverAnswers, 0ms, QuitWait::kKeyringBound},
        {"keyring never answers, broadcast ends later", Keyring::neverAnswers, 3'000ms, 3'000ms},
        {"keyring given up", Keyring::givenUp, 0ms, 0ms},
        {"broadcast never ends", Keyring::givenUp, std::nullopt, QuitWait::kBroadcastEndBound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.storeDestinations({destination(u"Main"_s, u"key-1"_s)});
        rig.keyring.hold();
        const auto state = rig.make(true);
        if (c.keyring == Keyring::givenUp) {
            rig.clock.advance(common::KeyringSession::kDefaultTimeout);
            test::processPendingEvents();
            ASSERT_FALSE(rig.session().isAvailable());
        }
        state->addDestination(destination(u"Added"_s, u"key-2"_s));

        const auto start = rig.clock.steadyNow();
        const auto waited = [&] {
            return std::chrono::duration_cast<milliseconds>(rig.clock.steadyNow() - start);
        };
        QuitWait wait(rig.clock, rig.session(), [&] {
            return c.broadcastEndsAfter && waited() >= *c.broadcastEndsAfter;
        });
        std::optional<milliseconds> quitAfter;
        wait.start([&] { quitAfter = waited(); });
        test::processPendingEvents();
        // The clock moves in steps that divide the bounds and the broadcast's polls.
        for (int step = 0; !quitAfter && step < 1'200; ++step) {
            rig.clock.advance(10ms);
            test::processPendingEvents();
        }
        ASSERT_TRUE(quitAfter) << "never quit";
        EXPECT_GE(*quitAfter, c.quitAfter);
        EXPECT_LE(*quitAfter, c.quitAfter + QuitWait::kPollInterval);
    }
}

} // namespace
} // namespace zelvor::desktop
