#include "streaming/icecast_protocol.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <ostream>

namespace zelvor::streaming {
namespace {

using namespace Qt::StringLiterals;
using Kind = SourceReply::Kind;

model::StreamConfig plainConfig()
{
    model::StreamConfig config;
    config.serverURL = u"radio.example.org"_s;
    config.port = 8000;
    config.mountpoint = u"/live"_s;
    config.username = u"source"_s;
    config.streamKey = u"hackme"_s;
    return config;
}

QList<QByteArray> requestLines(const QByteArray& request)
{
    EXPECT_TRUE(request.endsWith("\r\n\r\n"));
    QList<QByteArray> lines = request.chopped(2).split('\n');
    lines.removeLast(); // after the last line's end
    for (QByteArray& line : lines) {
        EXPECT_TRUE(line.endsWith('\r')) << line.toStdString();
        line.chop(1);
    }
    return lines;
}

TEST(IcecastProtocol, SourceRequestHasTheHeadersInOrder)
{
    const QList<QByteArray> lines = requestLines(buildSourceRequest(plainConfig(), std::nullopt));
    const QList<QByteArray> expected = {
        "PUT /live HTTP/1.1",
        "Host: radio.example.org:8000",
        "Authorization: Basic c291cmNlOmhhY2ttZQ==",
        "Content-Type: audio/ogg",
        "User-Agent: ZelvorBroadcaster/1.0",
        "Ice-Public: 1",
        "Expect: 100-continue",
    };
    EXPECT_EQ(lines, expected);
}

TEST(IcecastProtocol, IceLinesOnlyForTextsThatAreSet)
{
    model::StreamConfig config = plainConfig();
    config.contentType = model::StreamConfig::ContentType::mp3;
    const QList<QByteArray> lines = requestLines(
        buildSourceRequest(config, IceMetadata{QString(), u"Late night set"_s, QString()}));
    EXPECT_EQ(lines.at(3), "Content-Type: audio/mpeg");
    EXPECT_EQ(lines.at(6), "Ice-Description: Late night set");
    EXPECT_EQ(lines.at(7), "Expect: 100-continue");
    EXPECT_EQ(lines.size(), 8);

    const QList<QByteArray> all = requestLines(
        buildSourceRequest(config, IceMetadata{u"Zelvor FM"_s, u"Desc"_s, u"Techno"_s}));
    EXPECT_EQ(
        all.mid(6, 3),
        (QList<QByteArray>{"Ice-Name: Zelvor FM", "Ice-Description: Desc", "Ice-Genre: Techno"}));
}

TEST(IcecastProtocol, NoValueCanEndALine)
{
    model::StreamConfig config = plainConfig();
    config.serverURL = u"radio.example.org\r\nX-Injected: 1"_s;
    config.mountpoint = u"/live\r\nX-Injected: 2"_s;
    config.username = u"dj\n"_s;
    config.contentType = model::StreamConfig::ContentType::aac;
    const QByteArray request =
        buildSourceRequest(config, IceMetadata{u"Name\r\nX-Injected: 3"_s, {}, {}});
    const QList<QByteArray> lines = requestLines(request);
    for (const QByteArray& line : lines) {
        EXPECT_FALSE(line.startsWith("X-Injected")) << line.toStdString();
    }
    EXPECT_EQ(lines.size(), 8);
    EXPECT_EQ(lines.at(0), "PUT /liveX-Injected:%202 HTTP/1.1");
    EXPECT_EQ(lines.at(1), "Host: radio.example.orgX-Injected: 1:8000");
    EXPECT_EQ(lines.at(3), "Content-Type: audio/aac");
}

TEST(IcecastProtocol, MountpointGetsItsSlashAndIsEncodedForTheRequestLine)
{
    const std::pair<QString, QByteArray> rows[] = {
        {u"/live"_s, "PUT /live HTTP/1.1"},
        {u"live"_s, "PUT /live HTTP/1.1"},
        {u"/my live"_s, "PUT /my%20live HTTP/1.1"},
        {u"/stream.ogg"_s, "PUT /stream.ogg HTTP/1.1"},
        {u"/caf\u00e9"_s, "PUT /caf%C3%A9 HTTP/1.1"},
        {u"/already%20encoded"_s, "PUT /already%20encoded HTTP/1.1"},
        {QString(), "PUT / HTTP/1.1"},
    };
    for (const auto& [mountpoint, firstLine] : rows) {
        model::StreamConfig config = plainConfig();
        config.mountpoint = mountpoint;
        EXPECT_EQ(requestLines(buildSourceRequest(config, std::nullopt)).at(0), firstLine)
            << mountpoint.toStdString();
    }
}

TEST(IcecastProtocol, Ipv6HostIsBracketed)
{
    const std::pair<QString, QByteArray> rows[] = {
        {u"::1"_s, "Host: [::1]:8000"},
        // The zone is this machine's, nothing the server knows.
        {u"fe80::1%eth0"_s, "Host: [fe80::1]:8000"},
    };
    for (const auto& [server, hostLine] : rows) {
        model::StreamConfig config = plainConfig();
        config.serverURL = server;
        EXPECT_EQ(requestLines(buildSourceRequest(config, std::nullopt)).at(1), hostLine)
            << server.toStdString();
    }
}

struct ReplyCase
{
    const char* name;
    QByteArray bytes;
    bool isFinal;
    Kind kind;
    const char* message;
    const char* statusLine; // as quoted for the log
    QString streamKey = u"hackme"_s;
};

// Names the row in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const ReplyCase& row)
{
    return out << row.name;
}

class IcecastReply : public ::testing::TestWithParam<ReplyCase>
{};

TEST_P(IcecastReply, IsJudgedByItsStatusLine)
{
    const ReplyCase& row = GetParam();
    model::StreamConfig config = plainConfig();
    config.streamKey = row.streamKey;
    const SourceReply reply = readSourceReply(row.bytes, row.isFinal, config);
    EXPECT_EQ(reply.kind, row.kind);
    EXPECT_EQ(reply.errorMessage, QString::fromUtf8(row.message));
    EXPECT_EQ(reply.statusLine, QString::fromUtf8(row.statusLine));
    // Without the credentials to mask, the verdict is the same.
    EXPECT_EQ(readSourceReply(row.bytes, row.isFinal).kind, row.kind);
}

const QByteArray kIcecast401 = "HTTP/1.0 401 Authentication Required\r\n"
                               "Server: Icecast 2.4.4\r\nConnection: Close\r\n"
                               "WWW-Authenticate: Basic realm=\"Icecast2 Server\"\r\n\r\n"
                               "You need to authenticate\r\n";
const QByteArray kIcecastBusy =
    "HTTP/1.0 403 Forbidden\r\nServer: Icecast 2.4.4\r\n"
    "Connection: Close\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
    "Mountpoint in use";
const QByteArray k500 =
    "HTTP/1.1 500 Internal Server Error\r\nServer: x\r\nContent-Length: 0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rows,
    IcecastReply,
    ::testing::Values(
        ReplyCase{"ok10", "HTTP/1.0 200 OK\r\n\r\n", false, Kind::accepted, "", "HTTP/1.0 200 OK"},
        ReplyCase{"continueAlone",
                  "HTTP/1.1 100 Continue\r\n",
                  false,
                  Kind::accepted,
                  "",
                  "HTTP/1.1 100 Continue"},
        ReplyCase{"continueThenOk",
                  "HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\nHTTP/1.0 200 OK\r\n\r\n",
                  false,
                  Kind::accepted,
                  "",
                  "HTTP/1.0 200 OK"},
        ReplyCase{"continueThenBusy",
                  "HTTP/1.1 100 Continue\r\n\r\n" + kIcecastBusy,
                  true,
                  Kind::mountInUse,
                  "Mountpoint already in use",
                  "HTTP/1.0 403 Forbidden"},
        ReplyCase{"continueThenRefused",
                  "HTTP/1.1 100 Continue\r\n\r\n" + kIcecast401,
                  false,
                  Kind::authenticationFailed,
                  "Authentication failed",
                  "HTTP/1.0 401 Authentication Required"},
        ReplyCase{"unauthorized",
                  kIcecast401,
                  false,
                  Kind::authenticationFailed,
                  "Authentication failed",
                  "HTTP/1.0 401 Authentication Required"},
        ReplyCase{"unauthorizedMentioning200",
                  "HTTP/1.0 401 Unauthorized\r\n\r\nHTTP/1.0 200 OK 200",
                  false,
                  Kind::authenticationFailed,
                  "Authentication failed",
                  "HTTP/1.0 401 Unauthorized"},
        ReplyCase{"busy403",
                  kIcecastBusy,
                  false,
                  Kind::mountInUse,
                  "Mountpoint already in use",
                  "HTTP/1.0 403 Forbidden"},
        ReplyCase{"forbiddenWaitsForItsBody",
                  "HTTP/1.0 403 Forbidden\r\n",
                  false,
                  Kind::incomplete,
                  "",
                  "HTTP/1.0 403 Forbidden"},
        ReplyCase{"forbiddenWithoutReason",
                  "HTTP/1.0 403 Forbidden\r\n\r\nNo Content-type given",
                  true,
                  Kind::authenticationFailed,
                  "Authentication failed",
                  "HTTP/1.0 403 Forbidden"},
        ReplyCase{"conflict409",
                  "HTTP/1.1 409 Conflict\r\n\r\n",
                  false,
                  Kind::mountInUse,
                  "Mountpoint already in use",
                  "HTTP/1.1 409 Conflict"},
        // Headers and body stay out of what is quoted.
        ReplyCase{"serverError",
                  k500,
                  false,
                  Kind::unexpected,
                  "Unexpected response: HTTP/1.1 500 Internal Server Error",
                  "HTTP/1.1 500 Internal Server Error"},
        ReplyCase{"continueThenServerError",
                  "HTTP/1.1 100 Continue\r\n\r\n" + k500,
                  false,
                  Kind::unexpected,
                  "Unexpected response: HTTP/1.1 500 Internal Server Error",
                  "HTTP/1.1 500 Internal Server Error"},
        ReplyCase{"splitStatusLine", "HTTP/1.0 2", false, Kind::incomplete, "", ""},
        ReplyCase{"closedMidLine",
                  "HTTP/1.0 2",
                  true,
                  Kind::unexpected,
                  "Unexpected response: HTTP/1.0 2",
                  "HTTP/1.0 2"},
        ReplyCase{"nothing", "", true, Kind::noData, "", ""},
        ReplyCase{"nothingYet", "", false, Kind::incomplete, "", ""},
        ReplyCase{
            "noStatusCode", "ICY\r\n", false, Kind::unexpected, "Unexpected response: ICY", "ICY"},
        ReplyCase{"garbage",
                  "\xff\xfe"
                  "garbage\n",
                  false,
                  Kind::unexpected,
                  "Unexpected response: \xc3\xbf\xc3\xbe"
                  "garbage",
                  "\xc3\xbf\xc3\xbe"
                  "garbage"},
        // A reply may carry anything: NUL and escape characters never reach a message.
        ReplyCase{"controlCharacters",
                  QByteArray("HTTP/1.0 500 \x1b[2Jno") + '\0' + "pe\r\n",
                  false,
                  Kind::unexpected,
                  "Unexpected response: HTTP/1.0 500 [2Jnope",
                  "HTTP/1.0 500 [2Jnope"},
        // A key as short as one letter is found by chance in any text: it is left alone there.
        ReplyCase{"oneLetterKey",
                  k500,
                  false,
                  Kind::unexpected,
                  "Unexpected response: HTTP/1.1 500 Internal Server Error",
                  "HTTP/1.1 500 Internal Server Error",
                  u"e"_s},
        ReplyCase{"oneLetterKeyRefused",
                  "HTTP/1.0 401 Unauthorized\r\n\r\n",
                  false,
                  Kind::authenticationFailed,
                  "Authentication failed",
                  "HTTP/1.0 401 Unauthorized",
                  u"e"_s},
        // What a server can only have taken from the request is masked, however short the key.
        ReplyCase{"reflectedAuthorization",
                  "HTTP/1.0 400 Authorization: Basic c291cmNlOmU=\r\n\r\n",
                  false,
                  Kind::unexpected,
                  "Unexpected response: HTTP/1.0 400 Authorization: Basic ********",
                  "HTTP/1.0 400 Authorization: Basic ********",
                  u"e"_s},
        ReplyCase{"reflectedUserAndKey",
                  "HTTP/1.0 400 No source:e here\r\n",
                  false,
                  Kind::unexpected,
                  "Unexpected response: HTTP/1.0 400 No ******** here",
                  "HTTP/1.0 400 No ******** here",
                  u"e"_s},
        // Masked before the quote is cut, so no start of the credentials is left either.
        ReplyCase{"reflectedPastTheCut",
                  "HTTP/1.0 400 Bad Request: Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n",
                  false,
                  Kind::unexpected,
                  "Unexpected response: HTTP/1.0 400 Bad Request: Authorization: Basic ***",
                  "HTTP/1.0 400 Bad Request: Authorization: Basic ********"},
        // From eight characters on, a match of the key alone is a reflection of it.
        ReplyCase{"longKeyReflected",
                  "HTTP/1.0 500 wrong key Se7en-K3y, not Se7en-K3\r\n",
                  false,
                  Kind::unexpected,
                  "Unexpected response: HTTP/1.0 500 wrong key ********, not Se7en-K3",
                  "HTTP/1.0 500 wrong key ********, not Se7en-K3",
                  u"Se7en-K3y"_s},
        ReplyCase{"eightCharacterKeyReflected",
                  "HTTP/1.0 500 wrong key Se7en-K3\r\n",
                  false,
                  Kind::unexpected,
                  "Unexpected response: HTTP/1.0 500 wrong key ********",
                  "HTTP/1.0 500 wrong key ********",
                  u"Se7en-K3"_s},
        ReplyCase{"sevenCharacterKeyLeftAlone",
                  "HTTP/1.0 500 wrong key Se7en-K\r\n",
                  false,
                  Kind::unexpected,
                  "Unexpected response: HTTP/1.0 500 wrong key Se7en-K",
                  "HTTP/1.0 500 wrong key Se7en-K",
                  u"Se7en-K"_s}),
    [](const ::testing::TestParamInfo<ReplyCase>& row) { return row.param.name; });

TEST(IcecastProtocol, ALongReplyWithoutALineEndIsUnexpected)
{
    const QByteArray noLineEnd(kMaxReplyBytes, 'A');
    const SourceReply reply = readSourceReply(noLineEnd, false);
    EXPECT_EQ(reply.kind, Kind::unexpected);
    EXPECT_EQ(reply.errorMessage, u"Unexpected response: "_s + QString(50, u'A'));
    EXPECT_EQ(readSourceReply(noLineEnd.left(100), false).kind, Kind::incomplete);
}

TEST(IcecastProtocol, BackOffDoublesToThirtySecondsForTenAttempts)
{
    const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30, 30, 30};
    for (int attempt = 0; attempt < 10; ++attempt) {
        ASSERT_TRUE(reconnectDelay(attempt).has_value());
        EXPECT_EQ(reconnectDelay(attempt)->count(), expected[attempt]) << attempt;
    }
    EXPECT_FALSE(reconnectDelay(10).has_value());
    EXPECT_FALSE(reconnectDelay(-1).has_value());
}

TEST(IcecastProtocol, MetadataUrlCarriesEveryValueWhole)
{
    model::StreamConfig config = plainConfig();
    config.mountpoint = u"live"_s;
    const QString title = u"Artist & Friends - Song = 100% #1 + Caf\u00e9"_s;
    const QUrl url = metadataUpdateUrl(config, title);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), u"http"_s);
    EXPECT_EQ(url.host(), u"radio.example.org"_s);
    EXPECT_EQ(url.port(), 8000);
    EXPECT_EQ(url.path(), u"/admin/metadata"_s);

    // What the server reads back, the way a form decoder would, plus signs included.
    const QString query = url.query(QUrl::FullyEncoded);
    QList<std::pair<QString, QString>> items;
    for (const QString& pair : query.split(u'&')) {
        const qsizetype equals = pair.indexOf(u'=');
        auto decode = [](QString text) {
            text.replace(u'+', u' ');
            return QUrl::fromPercentEncoding(text.toLatin1());
        };
        items.append({decode(pair.left(equals)), decode(pair.mid(equals + 1))});
    }
    const QList<std::pair<QString, QString>> expected = {
        {u"mount"_s, u"/live"_s},
        {u"mode"_s, u"updinfo"_s},
        {u"song"_s, title},
        {u"charset"_s, u"UTF-8"_s},
    };
    EXPECT_EQ(items, expected);

    config.useTLS = true;
    EXPECT_EQ(metadataUpdateUrl(config, title).scheme(), u"https"_s);
}

TEST(IcecastProtocol, MetadataUrlWritesTheStoredAddressAsAUrlHost)
{
    const struct
    {
        QString server; ///< as stored
        QString url;    ///< as sent, up to the query
        QString host;   ///< as the request is made to it, read back from the URL sent
    } rows[] = {
        {u"radio.example.org"_s,
         u"http://radio.example.org:8000/admin/metadata"_s,
         u"radio.example.org"_s},
        {u"127.0.0.1"_s, u"http://127.0.0.1:8000/admin/metadata"_s, u"127.0.0.1"_s},
        {u"::1"_s, u"http://[::1]:8000/admin/metadata"_s, u"::1"_s},
        // A zone is written "%25" and percent-encoded; the request goes out on its interface.
        {u"fe80::1%eth0"_s, u"http://[fe80::1%25eth0]:8000/admin/metadata"_s, u"fe80::1%eth0"_s},
        {u"fe80::1%2"_s, u"http://[fe80::1%252]:8000/admin/metadata"_s, u"fe80::1%2"_s},
        {u"fe80::1%br:0"_s, u"http://[fe80::1%25br%3A0]:8000/admin/metadata"_s, u"fe80::1%br:0"_s},
        // A "%" with nothing after it names no zone.
        {u"fe80::1%"_s, u"http://[fe80::1]:8000/admin/metadata"_s, u"fe80::1"_s},
    };
    for (const auto& row : rows) {
        model::StreamConfig config = plainConfig();
        config.serverURL = row.server;
        const QString sent = metadataUpdateUrl(config, u"x"_s).toString(QUrl::FullyEncoded);
        EXPECT_EQ(sent.section(u'?', 0, 0), row.url) << row.server.toStdString();
        EXPECT_EQ(QUrl(sent, QUrl::StrictMode).host(), row.host) << row.server.toStdString();
    }
}

TEST(IcecastProtocol, MetadataUrlRefusesAHostThatIsNotAHost)
{
    model::StreamConfig config = plainConfig();
    for (const QString& server : {QString(), u"evil.example@radio.example.org"_s, u"a b"_s}) {
        config.serverURL = server;
        EXPECT_TRUE(metadataUpdateUrl(config, u"x"_s).isEmpty()) << server.toStdString();
    }
}

TEST(IcecastProtocol, MetadataReplyIsASuccessOnlyWhenItSaysSo)
{
    const QByteArray ok = "<?xml version=\"1.0\"?>\n<iceresponse><message>Metadata update "
                          "successful</message><return>1</return></iceresponse>\n";
    const QByteArray ignored = "<?xml version=\"1.0\"?>\n<iceresponse><message>Mountpoint will "
                               "not accept URL updates</message><return>1</return></iceresponse>";
    EXPECT_TRUE(metadataUpdateSucceeded(200, ok));
    EXPECT_FALSE(metadataUpdateSucceeded(200, ignored));
    EXPECT_FALSE(metadataUpdateSucceeded(401, ok));
    EXPECT_EQ(metadataReplyMessage(ignored), u"Mountpoint will not accept URL updates"_s);
    EXPECT_EQ(metadataReplyMessage("<b>400 - Source does not exist</b>"),
              u"<b>400 - Source does not exist</b>"_s);
}

TEST(IcecastProtocol, CredentialsAreMaskedInWhatAServerSendsBack)
{
    model::StreamConfig config = plainConfig();
    config.username = u"dj"_s;
    config.streamKey = u"200\n"_s;      // as stored; the source request sends it without the break
    const QByteArray sent = "ZGo6MjAw"; // Base64 of "dj:200"
    const QByteArray stored = "ZGo6MjAwCg=="; // Base64 of "dj:200\n"
    ASSERT_TRUE(buildSourceRequest(config, std::nullopt).contains(QByteArray("Basic " + sent)));
    ASSERT_EQ(config.authorizationHeader(), QString::fromLatin1("Basic " + stored));

    // Both forms of the credentials, Base64 and in the clear; the short key alone stays.
    const QByteArray masked =
        withoutCredentials(sent + ' ' + stored + " dj:200\n dj:200 200\n", config);
    EXPECT_EQ(masked, "******** ******** ******** ******** 200\n");

    // The reply is judged on what arrived, even when the key looks like a status code.
    const SourceReply reply =
        readSourceReply("HTTP/1.0 200 OK\r\nX-Echo: Basic " + sent + "\r\n\r\n", false, config);
    EXPECT_EQ(reply.kind, Kind::accepted);
    EXPECT_EQ(reply.statusLine, u"HTTP/1.0 200 OK"_s);
}

} // namespace
} // namespace zelvor::streaming
