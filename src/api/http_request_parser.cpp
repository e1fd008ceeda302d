#include "api/http_request_parser.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>

namespace zelvor::api {

using namespace Qt::StringLiterals;

namespace {

/// Where the head ends (just past its blank line), if it has arrived: the first CR LF CR LF or
/// the first pair of bare line feeds, whichever comes first, looking from `from` on.
std::optional<qsizetype> findHeadEnd(QByteArrayView bytes, qsizetype from = 0)
{
    const qsizetype crlf = bytes.indexOf("\r\n\r\n", from);
    const qsizetype lf = bytes.indexOf("\n\n", from);
    if (crlf < 0 && lf < 0) {
        return std::nullopt;
    }
    if (lf < 0 || (crlf >= 0 && crlf < lf)) {
        return crlf + 4;
    }
    return lf + 2;
}

/// The head's fields, one per line after the request line; lines may end with CR LF or a bare
/// line feed. A line without a colon is skipped.
QList<std::pair<QByteArray, QByteArray>> headFields(QByteArrayView head)
{
    QList<std::pair<QByteArray, QByteArray>> fields;
    bool isRequestLine = true;
    for (const QByteArrayView line :
         QByteArray::fromRawData(head.data(), head.size()).split('\n')) {
        if (isRequestLine) {
            isRequestLine = false;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        fields.emplaceBack(line.first(colon).trimmed().toByteArray().toLower(),
                           line.sliced(colon + 1).trimmed().toByteArray());
    }
    return fields;
}

/// A Content-Length that cannot be trusted: one that is not a count of bytes, or two that
/// disagree.
struct UnreadableLength
{};

/// The body's length as the head names it: none when no Content-Length field is given. The same
/// value may be given more than once.
common::Expected<std::optional<qsizetype>, UnreadableLength> declaredLength(QByteArrayView head)
{
    HttpRequest fields;
    fields.headers = headFields(head);
    const QList<QByteArray> values = fields.headerValues("content-length");
    if (values.isEmpty()) {
        return std::optional<qsizetype>();
    }
    const std::optional<qsizetype> first = parseContentLength(values.first());
    for (const QByteArray& other : values) {
        if (!first || parseContentLength(other) != first) {
            return common::Unexpected(UnreadableLength{});
        }
    }
    return first;
}

} // namespace

QList<QByteArray> HttpRequest::headerValues(QByteArrayView lowerCaseName) const
{
    QList<QByteArray> values;
    for (const auto& [name, value] : headers) {
        if (name == lowerCaseName) {
            values.append(value);
        }
    }
    return values;
}

std::optional<qsizetype> parseContentLength(QByteArrayView value)
{
    if (value.isEmpty() || value.size() > 18) {
        return std::nullopt;
    }
    qsizetype length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        length = length * 10 + (c - '0');
    }
    return length;
}

HttpRequestFramer::State HttpRequestFramer::append(QByteArrayView bytes)
{
    if (m_state != State::incomplete) {
        return m_state;
    }
    const qsizetype before = m_bytes.size();
    // Never hold more than one byte past the limit: that byte is enough to know.
    m_bytes.append(bytes.first(std::min(bytes.size(), kMaxRequestBytes + 1 - before)));
    // A blank line may straddle the last delivery and this one.
    frame(std::max<qsizetype>(0, before - 3));
    return m_state;
}

HttpRequestFramer::State HttpRequestFramer::finish()
{
    if (m_state != State::incomplete || m_bytes.isEmpty()) {
        return m_state;
    }
    // A head cut short is still read for its length: a request whose length cannot be trusted
    // is never served, however it ends.
    if (!m_headEnd && !declaredLength(m_bytes)) {
        m_state = State::invalidLength;
        return m_state;
    }
    m_state = State::complete;
    m_requestEnd = m_bytes.size(); // short of any length it named
    return m_state;
}

QByteArray HttpRequestFramer::request() const
{
    return m_state == State::complete ? m_bytes.first(m_requestEnd) : QByteArray();
}

void HttpRequestFramer::frame(qsizetype searchFrom)
{
    if (!m_headEnd) {
        m_headEnd = findHeadEnd(m_bytes, searchFrom);
        if (!m_headEnd) {
            if (m_bytes.size() > kMaxRequestBytes) {
                m_state = State::tooLarge;
            }
            return;
        }
        // The head is read once, when it is whole: where the request ends.
        const auto declared = declaredLength(QByteArrayView(m_bytes).first(*m_headEnd));
        if (!declared) {
            // Where the body ends is unknown, so no byte of it can be read as a request.
            m_state = State::invalidLength;
            return;
        }
        const std::optional<qsizetype> contentLength = *declared;
        if (!contentLength) {
            // What arrived with the head is the body.
            m_state = m_bytes.size() > kMaxRequestBytes ? State::tooLarge : State::complete;
            m_requestEnd = m_bytes.size();
            return;
        }
        if (*contentLength > kMaxRequestBytes - *m_headEnd) {
            m_state = State::tooLarge;
            return;
        }
        m_requestEnd = *m_headEnd + *contentLength;
    }
    if (m_bytes.size() >= m_requestEnd) {
        m_state = State::complete;
    }
}

common::Expected<HttpRequest, ApiResponse> parseHttpRequest(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return common::Unexpected(ApiResponse::error(400, u"Invalid request encoding"_s));
    }

    const qsizetype lineEnd = text.indexOf(u"\r\n"_s);
    const QStringView requestLine = QStringView(text).first(lineEnd < 0 ? text.size() : lineEnd);
    QStringView words[2];
    int wordCount = 0;
    for (const QStringView word : requestLine.tokenize(u' ', Qt::SkipEmptyParts)) {
        words[wordCount++] = word;
        if (wordCount == 2) {
            break;
        }
    }
    if (wordCount < 2) {
        return common::Unexpected(ApiResponse::error(400, u"Malformed request line"_s));
    }

    HttpRequest request;
    request.method = words[0].toString().toUpper();
    // The path is what stands before the query; a target that is only "?" stays as it is.
    const QStringView target = words[1];
    QStringView path = target;
    for (const QStringView piece : target.tokenize(u'?', Qt::SkipEmptyParts)) {
        path = piece;
        break;
    }
    request.path = path.toString();

    const std::optional<qsizetype> headEnd = findHeadEnd(bytes);
    request.headers = headFields(bytes.first(headEnd.value_or(bytes.size())));

    const qsizetype blankLine = text.indexOf(u"\r\n\r\n"_s);
    if (blankLine >= 0 && blankLine + 4 < text.size()) {
        const QJsonDocument document =
            QJsonDocument::fromJson(QStringView(text).sliced(blankLine + 4).toUtf8());
        if (document.isObject()) {
            request.body = document.object();
        }
    }
    return request;
}

} // namespace zelvor::api
