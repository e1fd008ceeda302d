/*
 * Diverts Qt's process-wide message handler into one shared list, which LogCapture empties as it
 * starts and reads under a mutex, since messages may come from any thread. lossFramesTold() works
 * on such lines afterwards and adds up the frame counts in their text.
 */
#include "support/log_capture.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <mutex>

namespace zelvor::test {

namespace {

std::mutex g_mutex;
QStringList g_lines;

void collect(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    const std::lock_guard lock(g_mutex);
    g_lines.append(QString::fromUtf8(context.category ? context.category : "default") +
                   QStringLiteral(": ") + message);
}

} // namespace

LogCapture::LogCapture()
{
    {
        const std::lock_guard lock(g_mutex);
        g_lines.clear();
    }
    // Debug and info lines are off by default in some categories: a secret must not hide there.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\n*.info=true"));
    // The previous handler is kept so that the destructor can put it back.
    m_previous = qInstallMessageHandler(collect);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    // Empty rules drop the ones set by the constructor; rules a test set through this call earlier
    // do not come back.
    QLoggingCategory::setFilterRules(QString());
}

QStringList LogCapture::lines() const
{
    const std::lock_guard lock(g_mutex);
    return g_lines;
}

bool LogCapture::contains(const QString& text) const
{
    const std::lock_guard lock(g_mutex);
    for (const QString& line : g_lines) {
        if (line.contains(text)) {
            return true;
        }
    }
    return false;
}

qint64 lossFramesTold(const QStringList& lines)
{
    static const QRegularExpression frames(QStringLiteral("\\((\\d+) frames\\)"));
    qint64 sum = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = frames.match(line);
        if (!match.hasMatch()) {
            continue;
        }
        const qint64 told = match.captured(1).toLongLong();
        // Tested first, so a line that also has one of the phrases below is still subtracted.
        // Lines telling 480 and 480 dropped, then 480 at the same moments, give 480.
        if (line.contains(QStringLiteral("at the same moments"))) {
            sum -= told;
        } else if (line.contains(QStringLiteral("of audio were dropped")) ||
                   line.contains(QStringLiteral("of silence went out")) ||
                   line.contains(QStringLiteral("of silence or dropped audio"))) {
            sum += told;
        }
    }
    return sum;
}

} // namespace zelvor::test
