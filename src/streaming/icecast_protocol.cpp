#include "streaming/icecast_protocol.h"

#include "common/app_identity.h"
#include "common/outside_text.h"

#include <QHostAddress>
#include <QStringDecoder>

#include <algorithm>
#include <functional>

namespace zelvor::streaming {

using namespace Qt::StringLiterals;

namespace {

QString withoutLineBreaks(QString value)
{
    value.remove(u'\r');
    value.remove(u'\n');
    return value;
}

// Percent-encodes what a request-line path cannot carry as it is. Kept: unreserved characters,
// sub-delims, ":", "@", "/", and "%", so that a mountpoint typed already encoded stays as typed.
QByteArray encodePath(const QString& path)
{
    static const QByteArray kKept = "!$&'()*+,;=:@/%-._~";
    QByteArray encoded;
    for (const char byte : path.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            kKept.contains(byte)) {
            encoded += byte;
        } else {
            encoded += '%';
            encoded += QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
        }
    }
    return encoded;
}

QString decodeReply(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        return QString::fromLatin1(bytes);
    }
    return text;
}

// The address as the host of a URL takes it: the zone of an IPv6 address follows "%25" and is
// percent-encoded, as a "%" alone would start an escape. A "%" with no zone after it names none.
QString urlHost(const QString& address)
{
    const qsizetype percent = address.indexOf(u'%');
    if (percent < 0 || QHostAddress(address).protocol() != QAbstractSocket::IPv6Protocol) {
        return address;
    }
    const QString zone = address.mid(percent + 1);
    if (zone.isEmpty()) {
        return address.left(percent);
    }
    return address.left(percent) + u"%25"_s + QString::fromLatin1(QUrl::toPercentEncoding(zone));
}

// The three-digit number after the first space of a status line; 0 when there is none.
int statusCodeOf(const QByteArray& statusLine)
{
    const qsizetype space = statusLine.indexOf(' ');
    if (space < 0) {
        return 0;
    }
    const QByteArray digits = statusLine.mid(space + 1, 3);
    if (digits.size() != 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return digits.toInt();
}

// Where the headers that follow a status line end (the first byte after the empty line), or -1.
qsizetype endOfHeaderBlock(const QByteArray& bytes)
{
    const qsizetype crlf = bytes.indexOf("\r\n\r\n");
    const qsizetype lf = bytes.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        return crlf + 4;
    }
    return lf >= 0 ? lf + 2 : -1;
}

// A stream key shorter than this turns up by chance in any text, so finding it proves no
// reflection; masking it there would only garble the text and show where the key's letters are.
constexpr qsizetype kMinMaskedKeyLength = 8;

// The most of a status line an error message quotes.
constexpr qsizetype kMaxQuotedLength = 50;

// What the reply says, and the status line that says it, as received.
struct Verdict
{
    SourceReply::Kind kind = SourceReply::Kind::incomplete;
    int statusCode = 0;
    QByteArray statusLine; ///< without its line end; empty while the line is still coming
};

Verdict judge(const QByteArray& received, bool isFinal)
{
    using Kind = SourceReply::Kind;
    if (received.isEmpty()) {
        return {isFinal ? Kind::noData : Kind::incomplete, 0, {}};
    }
    const qsizetype lineEnd = received.indexOf('\n');
    if (lineEnd < 0) {
        if (!isFinal && received.size() < kMaxReplyBytes) {
            return {};
        }
        return {Kind::unexpected, 0, received};
    }

    Verdict verdict{Kind::unexpected, 0, received.left(lineEnd)};
    verdict.statusCode = statusCodeOf(verdict.statusLine);
    switch (verdict.statusCode) {
    case 100: {
        // A server that honours "Expect: 100-continue" may send its verdict right behind the 100.
        const qsizetype blockEnd = endOfHeaderBlock(received);
        if (blockEnd > 0 && received.indexOf('\n', blockEnd) >= 0) {
            return judge(received.mid(blockEnd), isFinal);
        }
        verdict.kind = Kind::accepted;
        break;
    }
    case 200:
        verdict.kind = Kind::accepted;
        break;
    case 401:
        verdict.kind = Kind::authenticationFailed;
        break;
    case 403:
        // Icecast refuses a busy mount with 403 and says so in the body, after the headers.
        if (received.toLower().contains("in use")) {
            verdict.kind = Kind::mountInUse;
        } else if (!isFinal && received.size() < kMaxReplyBytes) {
            verdict.kind = Kind::incomplete;
        } else {
            verdict.kind = Kind::authenticationFailed;
        }
        break;
    case 409:
        verdict.kind = Kind::mountInUse;
        break;
    default:
        break;
    }
    return verdict;
}

/// The reply for the user and the log. Only the status line is quoted, never headers or body,
/// and without control characters, as the server's bytes may hold anything. `statusLine` comes
/// with the credentials already masked, so that a cut cannot leave the start of them behind.
SourceReply replyFrom(const Verdict& verdict, const QByteArray& statusLine)
{
    SourceReply reply;
    reply.kind = verdict.kind;
    reply.statusCode = verdict.statusCode;
    const QString text = decodeReply(statusLine);
    reply.statusLine = common::cleanOutsideText(text, text.size()).trimmed();
    switch (reply.kind) {
    case SourceReply::Kind::authenticationFailed:
        reply.errorMessage = u"Authentication failed"_s;
        break;
    case SourceReply::Kind::mountInUse:
        reply.errorMessage = u"Mountpoint already in use"_s;
        break;
    case SourceReply::Kind::unexpected:
        reply.errorMessage = u"Unexpected response: "_s +
                             common::cleanOutsideText(reply.statusLine, kMaxQuotedLength).trimmed();
        break;
    default:
        break;
    }
    return reply;
}

} // namespace

QString normalizedMountpoint(const QString& mountpoint)
{
    QString path = withoutLineBreaks(mountpoint);
    if (!path.startsWith(u'/')) {
        path.prepend(u'/');
    }
    return path;
}

QByteArray buildSourceRequest(const model::StreamConfig& config,
                              const std::optional<IceMetadata>& iceMetadata)
{
    const QByteArray path = encodePath(normalizedMountpoint(config.mountpoint));

    QString host = withoutLineBreaks(config.serverURL);
    if (const QHostAddress address(host); address.protocol() == QAbstractSocket::IPv6Protocol) {
        // The zone of a link-local address names an interface of this machine, which means
        // nothing to the server: the Host header leaves it out (RFC 6874).
        host = u'[' + host.section(u'%', 0, 0) + u']';
    }

    model::StreamConfig clean = config;
    clean.username = withoutLineBreaks(config.username);
    clean.streamKey = withoutLineBreaks(config.streamKey);

    QByteArray request;
    auto line = [&request](const QString& text) {
        request += text.toUtf8();
        request += "\r\n";
    };
    request += "PUT " + path + " HTTP/1.1\r\n";
    line(u"Host: "_s + host + u':' + QString::number(config.port));
    line(u"Authorization: "_s + clean.authorizationHeader());
    line(u"Content-Type: "_s + model::rawValue(config.contentType));
    line(u"User-Agent: "_s + QLatin1String(common::kUserAgent));
    line(u"Ice-Public: 1"_s);
    if (iceMetadata) {
        const std::pair<const char*, const QString*> fields[] = {
            {"Ice-Name: ", &iceMetadata->name},
            {"Ice-Description: ", &iceMetadata->description},
            {"Ice-Genre: ", &iceMetadata->genre},
        };
        for (const auto& [name, value] : fields) {
            const QString text = withoutLineBreaks(*value);
            if (!text.isEmpty()) {
                line(QLatin1String(name) + text);
            }
        }
    }
    // Current Icecast releases answer a PUT without it only when the stream ends.
    line(u"Expect: 100-continue"_s);
    request += "\r\n";
    return request;
}

SourceReply readSourceReply(const QByteArray& received, bool isFinal)
{
    const Verdict verdict = judge(received.left(kMaxReplyBytes), isFinal);
    return replyFrom(verdict, verdict.statusLine);
}

SourceReply
readSourceReply(const QByteArray& received, bool isFinal, const model::StreamConfig& config)
{
    const Verdict verdict = judge(received.left(kMaxReplyBytes), isFinal);
    return replyFrom(verdict, withoutCredentials(verdict.statusLine, config));
}

QByteArray withoutCredentials(QByteArray bytes, const model::StreamConfig& config)
{
    static const QByteArray kMask = "********";
    // The source request sends the credentials without line breaks, the title update as stored.
    model::StreamConfig clean = config;
    clean.username = withoutLineBreaks(config.username);
    clean.streamKey = withoutLineBreaks(config.streamKey);
    QList<QByteArray> secrets;
    const model::StreamConfig* const variants[] = {&config, &clean};
    for (const model::StreamConfig* credentials : variants) {
        const QString authorization = credentials->authorizationHeader();
        secrets.append(authorization.mid(authorization.indexOf(u' ') + 1).toLatin1());
        const QString& key = credentials->streamKey;
        if (key.isEmpty()) {
            continue;
        }
        secrets.append((credentials->username + u':' + key).toUtf8());
        if (key.toUcs4().size() >= kMinMaskedKeyLength) {
            secrets.append(key.toUtf8());
        }
    }
    // The longest first: a shorter one may be part of a longer one (the key of "user:key", the
    // Base64 of "dj:200" the start of that of "dj:200\n"), and masking it first would leave the
    // rest of the longer one in the clear.
    std::ranges::sort(
        secrets, std::ranges::greater{}, [](const QByteArray& secret) { return secret.size(); });
    for (const QByteArray& secret : secrets) {
        bytes.replace(secret, kMask);
    }
    return bytes;
}

std::optional<std::chrono::seconds> reconnectDelay(int attemptsSoFar)
{
    if (attemptsSoFar < 0 || attemptsSoFar >= kMaxReconnectAttempts) {
        return std::nullopt;
    }
    // 2^attemptsSoFar, capped; the shift is safe because attemptsSoFar is below 10 here.
    const std::chrono::seconds delay{std::int64_t{1} << attemptsSoFar};
    return std::min(delay, kMaxReconnectDelay);
}

QUrl serverUrl(const model::StreamConfig& config)
{
    QUrl url;
    url.setScheme(config.useTLS ? u"https"_s : u"http"_s);
    url.setHost(urlHost(config.serverURL), QUrl::StrictMode);
    url.setPort(config.port);
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    return url;
}

QUrl metadataUpdateUrl(const model::StreamConfig& config, const QString& title)
{
    QUrl url = serverUrl(config);
    if (url.isEmpty()) {
        return {};
    }
    url.setPath(u"/admin/metadata"_s);
    const std::pair<const char*, QString> items[] = {
        {"mount", normalizedMountpoint(config.mountpoint)},
        {"mode", u"updinfo"_s},
        {"song", title},
        {"charset", u"UTF-8"_s},
    };
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) {
            query += '&';
        }
        query += name;
        query += '=';
        query += QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

bool metadataUpdateSucceeded(int statusCode, const QByteArray& body)
{
    return statusCode == 200 && body.contains("Metadata update successful");
}

QString metadataReplyMessage(const QByteArray& body)
{
    const qsizetype start = body.indexOf("<message>");
    const qsizetype end = body.indexOf("</message>");
    if (start >= 0 && end > start) {
        const qsizetype from = start + qsizetype(sizeof("<message>") - 1);
        return decodeReply(body.mid(from, end - from));
    }
    return decodeReply(body.left(100)).simplified();
}

} // namespace zelvor::streaming
