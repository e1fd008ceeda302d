#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <mutex>

namespace zelvor::broadcast::internal {

/// The diagnostic copy of a broadcast's first encoded bytes: the file is made anew, empty, at
/// each start, and takes every pipeline's chunks in the order they are sent until kLimit bytes
/// are written (the chunk that crosses the limit goes in whole); then it is closed. A file that
/// cannot be made or written ends the copy and nothing else.
///
/// Thread: made on the main thread; append() on the encoding workers, several at once (one lock
/// makes the test, the write, the count and the close of a chunk one step).
class DiagnosticCopy final
{
public:
    static constexpr std::int64_t kLimit = 160'000;
    static constexpr char kFileName[] = "debug_encoded.ogg";

    /// Creates `folder` when missing and the file in it, empty.
    explicit DiagnosticCopy(const QString& folder);
    ~DiagnosticCopy() = default;

    DiagnosticCopy(const DiagnosticCopy&) = delete;
    DiagnosticCopy& operator=(const DiagnosticCopy&) = delete;

    void append(const QByteArray& chunk);

    bool isOpen() const;
    QString path() const { return m_file.fileName(); }

private:
    mutable std::mutex m_mutex;
    QFile m_file;
    std::int64_t m_written = 0;
};

} // namespace zelvor::broadcast::internal
