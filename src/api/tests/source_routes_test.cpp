// The source routes driven by whole requests: listing and refreshing the capturable sources,
// choosing one by the members a caller knows, and composing several applications into one.
// The controller runs on the test rig's sound server, which plays "Radio" (process 1001),
// "audio editor" (1002), "Browser" (1003) and, here, a second instance of the radio named
// "radio" (1004) under the same application id.

#include "api/api_json.h"
#include "api/local_api_router.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/testing/controller_rig.h"
#include "support/scripted_tcp_server.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvor::api {
namespace {

using namespace Qt::StringLiterals;
using broadcast::testing::Rig;
using model::AudioSource;

// Sends raw requests to the router and checks the outcome in three places: the answer, the
// controller's list and choice of sources, and the choice kept in the settings under this key. The
// tables first refresh the list and set a known choice, then overwrite the stored choice with a
// marker and take a Snapshot, and then send the request. That order matters, because setting the
// choice after the marker would overwrite it. A refusal has to leave the Snapshot equal, while a
// successful selection has to replace the marker. The last test makes the same comparison during a
// broadcast.
const QString kSelectedKey = QString::fromLatin1(model::kSelectedSourceKey);
const QString kNotFound =
    u"Audio source not found. Call GET /sources and select by id, name, or bundleIdentifier."_s;
// Covers a member that is missing, not an array, shorter than two entries or holding something
// other than numbers. A well formed array that leaves fewer than two distinct listed applications
// gets the next text instead.
const QString kBadPids = u"pids must be an array of at least 2 process IDs"_s;
const QString kTooFewApps =
    u"Need at least 2 matching running apps. Refresh sources and pass their pid values."_s;

QStringList namesOf(const QJsonValue& sources)
{
    QStringList names;
    for (const QJsonValue source : sources.toArray()) {
        names.append(source[u"name"_s].toString());
    }
    return names;
}

class SourceRoutesTest : public ::testing::Test
{
protected:
    SourceRoutesTest()
    {
        // Added before the controller is made, so the first list already holds it without a
        // refresh. Its name differs from Radio by case alone and its application id is the same,
        // which makes lookups by name and by bundleIdentifier ambiguous.
        rig.addApplication(4, u"radio"_s, u"org.radio"_s);
        state = rig.make();
    }

    ApiResponse request(const QByteArray& method, const QByteArray& path, const QByteArray& body)
    {
        const QByteArray raw = method + ' ' + path +
                               " HTTP/1.1\r\nHost: 127.0.0.1:19876\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return router.answer(raw, state.get());
    }

    QJsonObject sources() { return request("GET", "/sources", {}).body.value_or(QJsonObject()); }

    /// What a refused request must leave as it was: the list, the choice and its stored copy.
    /// The stored copy starts as a marker that any assignment of the choice overwrites.
    struct Snapshot
    {
        QJsonObject sources;
        QVariant stored;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };
    // Braces evaluate from left to right, so the listing is requested before the stored value is
    // read, and a write caused by the listing would be caught.
    Snapshot snapshot() { return {sources(), rig.settings.value(kSelectedKey)}; }
    void markStoredChoice() { rig.settings.setValue(kSelectedKey, u"untouched"_s); }

    // Takes the first match and needs a list without composites, since a composite repeats the
    // process id of one of its applications. A failure ends just this helper, not the calling
    // test.
    void selectByPid(std::int32_t pid)
    {
        for (const AudioSource& source : state->availableSources()) {
            if (source.pid == pid) {
                state->setSelectedSource(source);
                return;
            }
        }
        FAIL() << "no source with process id " << pid;
    }

    Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state;
    LocalAPIRouter router;
};

TEST_F(SourceRoutesTest, ListsEverySourceWithTheFlagsAndTheChoice)
{
    const ApiResponse answer = request("GET", "/sources", {});
    ASSERT_EQ(answer.status, 200);
    const QJsonObject body = *answer.body;
    QJsonArray expected;
    for (const AudioSource& source : state->availableSources()) {
        expected.append(sourceJSON(source));
    }
    EXPECT_EQ(body[u"sources"_s].toArray(), expected);
    EXPECT_EQ(namesOf(body[u"sources"_s]).first(), u"All System Audio"_s);
    EXPECT_EQ(body[u"sources"_s].toArray().size(), 5);
    EXPECT_EQ(body[u"selected"_s].toObject(), sourceJSON(AudioSource::systemWide()));
    EXPECT_EQ(body[u"isStreaming"_s], QJsonValue(false));
    EXPECT_EQ(body[u"isPreviewing"_s], QJsonValue(false));
    EXPECT_FALSE(body.contains(u"ok"_s)) << "reading changes nothing";

    state->setSelectedSource(std::nullopt);
    EXPECT_TRUE(sources()[u"selected"_s].isNull());
}

TEST_F(SourceRoutesTest, RefreshListsWhatPlaysNow)
{
    // Puts a composite into the list first, since the refresh would have none to drop otherwise.
    // Late joins after that and stays unlisted until the refresh.
    ASSERT_EQ(request("POST", "/source/composite", R"({"pids": [1001, 1003]})").status, 200);
    rig.addApplication(5, u"Late"_s, u"org.late"_s);

    const ApiResponse answer = request("POST", "/sources/refresh", "ignored");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body->value(u"ok"_s), QJsonValue(true));
    const QStringList names = namesOf(answer.body->value(u"sources"_s));
    EXPECT_TRUE(names.contains(u"Late"_s));
    EXPECT_FALSE(names.contains(u"Browser + Radio"_s)) << "a refresh drops composed sources";
    EXPECT_EQ(names.size(), 6);
}

TEST_F(SourceRoutesTest, SelectsTheFirstSourceTheMembersName)
{
    struct Case
    {
        const char* body;
        std::optional<std::int32_t> selectedBefore; // process id; else all system audio
        std::optional<QString> selected;            // nothing: refused with 404
    };
    // The rows show the order of preference. A true systemWide, or 1, wins over id and name, an id
    // over name, a bundleIdentifier over name. A member that matches nothing or has the wrong type
    // is passed over, as with id 77, where pid 1003 then finds Browser. Fractions are cut off, so
    // id 3.9 is 3 and pid 1003.7 is 1003. Names are trimmed and compared without case, application
    // ids exactly, so ORG.EDITOR finds nothing. An ambiguous name does not pick the first match:
    // RADIO fits 1001 and 1004 and is refused.
    const std::vector<Case> cases = {
        {R"({"systemWide": true, "name": "Browser"})", {}, u"All System Audio"_s},
        {R"({"systemWide": false, "name": "Browser"})", {}, u"Browser"_s},
        {R"({"systemWide": 1, "id": 3})", 1003, u"All System Audio"_s},
        {R"({"id": 3, "name": "Browser"})", {}, u"audio editor"_s},
        {R"({"id": 3.9})", {}, u"audio editor"_s},
        {R"({"id": 0, "name": "Browser"})", 1003, u"All System Audio"_s},
        {R"({"id": -5, "name": "browser"})", {}, u"Browser"_s},
        {R"({"id": 77, "pid": 1003})", {}, u"Browser"_s},
        {R"({"id": 1e300, "pid": 1003})", {}, u"Browser"_s},
        {R"({"bundleIdentifier": "org.editor", "name": "Browser"})", {}, u"audio editor"_s},
        {R"({"bundleIdentifier": "ORG.EDITOR", "pid": 1003})", {}, u"Browser"_s},
        // Two instances share an application id: the chosen one stays chosen, else go on.
        {R"({"bundleIdentifier": "org.radio", "pid": 1001})", 1004, u"radio"_s},
        {R"({"bundleIdentifier": "org.radio", "pid": 1001})", {}, u"Radio"_s},
        {R"({"bundleIdentifier": "org.radio"})", 1003, {}},
        {R"({"name": "  all SYSTEM audio \n"})", 1003, u"All System Audio"_s},
        {R"({"name": "system"})", 1003, u"All System Audio"_s},
        {R"({"name": "RADIO"})", {}, {}}, // two names match regardless of case
        {R"({"name": " \n", "pid": 1002})", {}, u"audio editor"_s},
        {R"({"pid": 1003.7})", {}, u"Browser"_s},
        {R"({"pid": 99})", {}, {}},
        {R"({})", {}, {}},
        {R"({"unknown": "Browser"})", {}, {}},
        {R"({"systemWide": "yes", "id": "3", "name": 3, "pid": "1003"})", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        state->refreshAudioSources();
        if (c.selectedBefore) {
            selectByPid(*c.selectedBefore);
        } else {
            state->setSelectedSource(AudioSource::systemWide());
        }
        markStoredChoice();
        const Snapshot before = snapshot();

        const ApiResponse answer = request("POST", "/source", c.body);

        if (!c.selected) {
            EXPECT_EQ(answer, ApiResponse::error(404, kNotFound));
            EXPECT_EQ(snapshot(), before);
            continue;
        }
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body->value(u"ok"_s), QJsonValue(true));
        EXPECT_EQ(answer.body->value(u"selected"_s)[u"name"_s].toString(), *c.selected);
        EXPECT_EQ(state->selectedSource()->name, *c.selected);
        // Expected even where the request names the source already chosen, as in the first row:
        // the choice is stored again, not skipped as unchanged.
        EXPECT_NE(rig.settings.value(kSelectedKey), QVariant(u"untouched"_s)) << "choice stored";
    }
}

TEST_F(SourceRoutesTest, ListsAgainBeforeGivingUpAndKeepsTheNewListOnlyWithTheChoice)
{
    rig.addApplication(5, u"Late"_s, u"org.late"_s);
    markStoredChoice();
    const Snapshot before = snapshot();
    EXPECT_EQ(request("POST", "/source", R"({"name": "Nobody"})"),
              ApiResponse::error(404, kNotFound));
    // The search for Nobody has to list again before it can give up, and that listing sees Late.
    // The answer is still a refusal, so the new list must be discarded and Late must not appear
    // here.
    EXPECT_EQ(snapshot(), before);

    // The controller's list still lacks Late at this point, so success proves the second listing,
    // which is now kept together with the choice. The lower case spelling matches too.
    const ApiResponse late = request("POST", "/source", R"({"name": "late"})");
    ASSERT_EQ(late.status, 200);
    EXPECT_EQ(state->selectedSource()->bundleIdentifier, u"org.late"_s);
    EXPECT_TRUE(namesOf(late.body->value(u"sources"_s)).contains(u"Late"_s));

    // A composite carries its first application's process id (here the browser's), so the id
    // names two sources; the new list (without the composite) names one.
    ASSERT_EQ(request("POST", "/source/composite", R"({"pids": [1001, 1003]})").status, 200);
    const ApiResponse browser = request("POST", "/source", R"({"pid": 1003})");
    ASSERT_EQ(browser.status, 200);
    EXPECT_EQ(state->selectedSource()->name, u"Browser"_s);
    EXPECT_FALSE(namesOf(browser.body->value(u"sources"_s)).contains(u"Browser + Radio"_s));
}

TEST_F(SourceRoutesTest, ComposesListedApplicationsInListOrder)
{
    struct Case
    {
        const char* body;
        ApiResponse refusal; // status 200: composed
        QString name;        // of the composite
        QJsonArray componentPIDs;
    };
    // In the second row 1002.9 and 1001.2 become 1002 and 1001, the repeated 1001 counts once, and
    // 0 and 99 belong to no listed application, which leaves exactly two. In [0, 1001, 99] one is
    // left, too few. The name and the component order follow the list and not the request, so
    // asking for 1001 before 1003 gives Browser before Radio.
    const std::vector<Case> cases = {
        {R"({"pids": [1001, 1003]})", {}, u"Browser + Radio"_s, {1003, 1001}},
        {R"({"pids": [1002.9, 1001.2, 1001, 0, 99]})", {}, u"audio editor + Radio"_s, {1002, 1001}},
        {R"({"pids": [1001, 1001]})", ApiResponse::error(400, kTooFewApps), {}, {}},
        {R"({"pids": [0, 1001, 99]})", ApiResponse::error(400, kTooFewApps), {}, {}},
        {R"({"pids": [1001, "1003"]})", ApiResponse::error(400, kBadPids), {}, {}},
        {R"({"pids": [1001, true]})", ApiResponse::error(400, kBadPids), {}, {}},
        {R"({"pids": [1001]})", ApiResponse::error(400, kBadPids), {}, {}},
        {R"({"pids": "1001,1003"})", ApiResponse::error(400, kBadPids), {}, {}},
        {R"({"pid": [1001, 1003]})", ApiResponse::error(400, kBadPids), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        state->refreshAudioSources();
        state->setSelectedSource(AudioSource::systemWide());
        markStoredChoice();
        const Snapshot before = snapshot();

        const ApiResponse answer = request("POST", "/source/composite", c.body);

        if (c.refusal.status != 200) {
            EXPECT_EQ(answer, c.refusal);
            EXPECT_EQ(snapshot(), before);
            continue;
        }
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body->value(u"ok"_s), QJsonValue(true));
        const QJsonObject selected = answer.body->value(u"selected"_s).toObject();
        EXPECT_EQ(selected[u"name"_s].toString(), c.name);
        EXPECT_EQ(selected[u"componentPIDs"_s].toArray(), c.componentPIDs);
        EXPECT_EQ(selected[u"isComposite"_s], QJsonValue(true));
        const QJsonArray listed = answer.body->value(u"sources"_s).toArray();
        EXPECT_EQ(listed.size(), before.sources[u"sources"_s].toArray().size() + 1);
        EXPECT_EQ(listed.last().toObject(), selected) << "appended at the end";
        EXPECT_TRUE(state->selectedSource()->isComposite);
    }
}

TEST_F(SourceRoutesTest, RepeatingACompositionNeitherGrowsTheSourceNorTheList)
{
    const QByteArray body = R"({"pids": [1001, 1002, 1003]})";
    const ApiResponse first = request("POST", "/source/composite", body);
    ASSERT_EQ(first.status, 200);
    const AudioSource composite = *state->selectedSource();
    EXPECT_EQ(composite.name, u"audio editor + Browser + Radio"_s);
    EXPECT_EQ(composite.componentProcessObjectIDs.size(), 3);

    for (int i = 0; i < 100; ++i) {
        // After the first round the composite is itself in the list and repeats the process id of
        // its first application, here 1002. A repeat must take the plain application for that id
        // and must not add a second composite; otherwise the name or the list would grow with each
        // round. Comparing the whole answer shows either.
        ASSERT_EQ(request("POST", "/source/composite", body), first) << "repeat " << i;
    }
    EXPECT_EQ(state->selectedSource()->name, composite.name);
    EXPECT_EQ(state->selectedSource()->componentProcessObjectIDs,
              composite.componentProcessObjectIDs);
    EXPECT_EQ(state->availableSources().size(), 6);
}

TEST_F(SourceRoutesTest, NothingChangesWhileBroadcasting)
{
    test::ScriptedTcpServer server;
    server.setDefaultScript(test::ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
    ASSERT_TRUE(server.listen());
    state->setDestinations({Rig::localDestination(server.port())});
    state->startBroadcasting();
    ASSERT_TRUE(state->isStreaming());
    rig.addApplication(5, u"Late"_s, u"org.late"_s); // a refresh would list it
    EXPECT_EQ(sources()[u"isStreaming"_s], QJsonValue(true));

    const QString changeRefused = u"Cannot change audio source while broadcasting"_s;
    struct Case
    {
        const char* path;
        QByteArray body;
        ApiResponse answer;
    };
    // The broadcast is checked before the members are read: a name of 5 would otherwise be refused
    // with 404 and pids of "none" with 400, yet both get 409. An empty body for a selection is
    // caught earlier still, with 400. The refresh needs no body, so its empty one gets the 409.
    const std::vector<Case> cases = {
        {"/sources/refresh",
         {},
         ApiResponse::error(409, u"Cannot refresh audio sources while broadcasting"_s)},
        {"/source", R"({"name": "Browser"})", ApiResponse::error(409, changeRefused)},
        {"/source", R"({"name": 5})", ApiResponse::error(409, changeRefused)},
        {"/source", {}, ApiResponse::error(400, u"Missing JSON body"_s)},
        {"/source/composite", R"({"pids": [1001, 1003]})", ApiResponse::error(409, changeRefused)},
        {"/source/composite", R"({"pids": "none"})", ApiResponse::error(409, changeRefused)},
    };
    markStoredChoice();
    // Taken during the broadcast, so isStreaming is true in it and has to stay true after each
    // refusal; Late must stay out of the list as well.
    const Snapshot before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body.toStdString());
        EXPECT_EQ(request("POST", c.path, c.body), c.answer);
        EXPECT_EQ(snapshot(), before);
    }
    // Ends the broadcast while its server still exists, since the local server is destroyed before
    // the controller in the fixture.
    state->stopBroadcasting();
}

} // namespace
} // namespace zelvor::api
