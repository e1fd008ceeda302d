#include "support/server_recording.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstring>
#include <thread>

namespace zelvor::test {

using namespace Qt::StringLiterals;

namespace {
constexpr std::size_t kTenthOfASecond = 4800;
} // namespace

ServerRecording::ServerRecording(const QString& directory, std::uint32_t stream)
    : m_path(directory + u"/server-recording-"_s + QString::number(stream) + u".raw"_s)
{
    m_process.setStandardOutputFile(m_path);
    m_process.start(u"parec"_s,
                    {u"--monitor-stream="_s + QString::number(stream),
                     u"--raw"_s,
                     u"--format=float32le"_s,
                     u"--rate=48000"_s,
                     u"--channels=2"_s,
                     u"--latency-msec=20"_s,
                     u"--client-name=server-recording"_s});
    m_started = m_process.waitForStarted();
}

ServerRecording::~ServerRecording()
{
    stop();
}

bool ServerRecording::waitUntilRecording() const
{
    const QDeadlineTimer deadline(std::chrono::seconds(30));
    while (m_started && frames() < kTenthOfASecond) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_started;
}

std::size_t ServerRecording::frames() const
{
    return static_cast<std::size_t>(QFileInfo(m_path).size()) / (2 * sizeof(float));
}

std::vector<float> ServerRecording::stop()
{
    if (m_process.state() == QProcess::NotRunning) {
        return {};
    }
    // What parec has not written out yet is lost; callers end it after what it is compared with.
    m_process.terminate();
    if (!m_process.waitForFinished()) {
        m_process.kill();
        m_process.waitForFinished();
        return {};
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // Whole frames only: the last one may have been cut.
    std::vector<float> left(static_cast<std::size_t>(bytes.size()) / (2 * sizeof(float)));
    for (std::size_t i = 0; i < left.size(); ++i) {
        std::memcpy(&left[i], bytes.constData() + 2 * i * sizeof(float), sizeof(float));
    }
    return left;
}

} // namespace zelvor::test
