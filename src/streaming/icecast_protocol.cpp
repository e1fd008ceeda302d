#include "streaming/icecast_protocol.h"

#include "common/app_identity.h"
#include "common/outside_text.h"

#include <QHostAddress>
#include <QStringDecoder>

#include <algorithm>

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

/// The start of a reply the client cannot make sense of, quoted for the user and the log: its
/// line breaks become spaces and every other control character goes, as the server's bytes may
/// hold anything.
QString unexpectedResponse(const QString& wholeText)
{
    QString quoted = wholeText.left(50);
    quoted.replace(u"\r\n"_s, u" "_s).replace(u'\n', u' ').replace(u'\r', u' ');
    return u"Unexpected response: "_s + common::cleanOutsideText(quoted, quoted.size()).trimmed();
}

SourceReply judge(const QByteArray& received, bool isFinal, const QString& wholeText)
{
    SourceReply reply;
    reply.text = wholeText;
    const qsizetype lineEnd = received.indexOf('\n');
    if (lineEnd < 0) {
        if (!isFinal && received.size() < kMaxReplyBytes) {
            return reply;
        }
        reply.kind = SourceReply::Kind::unexpected;
        reply.errorMessage = unexpectedResponse(wholeText);
        return reply;
    }

    reply.statusCode = statusCodeOf(received.left(lineEnd));
    switch (reply.statusCode) {
    case 100: {
        // A server that honours "Expect: 100-continue" may send its verdict right behind the 100.
        const qsizetype blockEnd = endOfHeaderBlock(received);
        if (blockEnd > 0 && received.indexOf('\n', blockEnd) >= 0) {
            return judge(received.mid(blockEnd), isFinal, wholeText);
        }
        reply.kind = SourceReply::Kind::accepted;
        return reply;
    }
    case 200:
        reply.kind = SourceReply::Kind::accepted;
        return reply;
    case 401:
        reply.kind = SourceReply::Kind::authenticationFailed;
        reply.errorMessage = u"Authentication failed"_s;
        return reply;
    case 403:
        // Icecast refuses a busy mount with 403 and says so in the body, after the headers.
        if (received.toLower().contains("in use")) {
            reply.kind = SourceReply::Kind::mountInUse;
            reply.errorMessage = u"Mountpoint already in use"_s;
        } else if (!isFinal && received.size() < kMaxReplyBytes) {
            reply.kind = SourceReply::Kind::incomplete;
        } else {
            reply.kind = SourceReply::Kind::authenticationFailed;
            reply.errorMessage = u"Authentication failed"_s;
        }
        return reply;
    case 409:
        reply.kind = SourceReply::Kind::mountInUse;
        reply.errorMessage = u"Mountpoint already in use"_s;
        return reply;
    default:
        reply.kind = SourceReply::Kind::unexpected;
        reply.errorMessage = unexpectedResponse(wholeText);
        return reply;
    }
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
        host = u'[' + host + u']';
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
    const QByteArray bytes = received.left(kMaxReplyBytes);
    if (bytes.isEmpty()) {
        SourceReply reply;
        reply.kind = isFinal ? SourceReply::Kind::noData : SourceReply::Kind::incomplete;
        return reply;
    }
    return judge(bytes, isFinal, decodeReply(bytes));
}

SourceReply
readSourceReply(const QByteArray& received, bool isFinal, const model::StreamConfig& config)
{
    const QByteArray bytes = received.left(kMaxReplyBytes);
    if (bytes.isEmpty()) {
        return readSourceReply(bytes, isFinal);
    }
    return judge(bytes, isFinal, decodeReply(withoutCredentials(bytes, config)));
}

QByteArray withoutCredentials(QByteArray bytes, const model::StreamConfig& config)
{
    static const QByteArray kMask = "********";
    // The source request sends the credentials without line breaks, the title update as stored.
    model::StreamConfig clean = config;
    clean.username = withoutLineBreaks(config.username);
    clean.streamKey = withoutLineBreaks(config.streamKey);
    const model::StreamConfig* const variants[] = {&config, &clean};
    for (const model::StreamConfig* credentials : variants) {
        const QString authorization = credentials->authorizationHeader();
        bytes.replace(authorization.mid(authorization.indexOf(u' ') + 1).toLatin1(), kMask);
        if (!credentials->streamKey.isEmpty()) {
            bytes.replace(credentials->streamKey.toUtf8(), kMask);
        }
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

QUrl metadataUpdateUrl(const model::StreamConfig& config, const QString& title)
{
    QUrl url;
    url.setScheme(config.useTLS ? u"https"_s : u"http"_s);
    url.setHost(config.serverURL, QUrl::StrictMode);
    url.setPort(config.port);
    url.setPath(u"/admin/metadata"_s);
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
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
