/*
 * Writes chunks to a file under a lock and uses the byte count both as a limit and as the mark
 * that the copy has ended.
 */
#include "broadcast/internal/diagnostic_copy.h"

#include <QDir>

namespace zelvor::broadcast::internal {

DiagnosticCopy::DiagnosticCopy(const QString& folder)
    : m_file(QDir(folder).filePath(QString::fromLatin1(kFileName)))
{
    QDir().mkpath(folder);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_written = kLimit; // nothing will be written
    }
}

void DiagnosticCopy::append(const QByteArray& chunk)
{
    const std::lock_guard lock(m_mutex);
    if (m_written >= kLimit) {
        return;
    }
    // A short write counts as a failure too; raising the count to the limit makes later chunks
    // return early.
    if (m_file.write(chunk) != chunk.size()) {
        m_written = kLimit;
        m_file.close();
        return;
    }
    m_written += chunk.size();
    if (m_written >= kLimit) {
        m_file.close();
    }
}

bool DiagnosticCopy::isOpen() const
{
    const std::lock_guard lock(m_mutex);
    return m_file.isOpen();
}

} // namespace zelvor::broadcast::internal
