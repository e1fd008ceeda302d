/*
 * Runs parec with its output sent straight to a file, and follows its progress by the size of that
 * file. Samples are read back just once, in stop(), after the process has ended. The
 * join-and-leave check builds on this class: it keeps two recordings open per round and uses them
 * for their effect on the server, not for their sound.
 */
#include "support/parec_recording.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

using namespace Qt::StringLiterals;

namespace zelvor::test {

ParecRecording::ParecRecording(const QString& file,
                               const QStringList& arguments,
                               const QProcessEnvironment& environment)
    : m_path(file)
{
    m_process.setProcessEnvironment(environment);
    m_process.setStandardOutputFile(m_path);
    m_process.start(
        u"parec"_s,
        arguments +
            QStringList{u"--raw"_s, u"--format=float32le"_s, u"--rate=48000"_s, u"--channels=2"_s});
    m_process.waitForStarted();
}

ParecRecording::~ParecRecording()
{
    stop();
}

std::size_t ParecRecording::frames() const
{
    // A new QFileInfo looks at the file afresh on each call, so growth is seen. A frame is 8
    // bytes: 384000 bytes are 48000 frames, one second.
    return static_cast<std::size_t>(QFileInfo(m_path).size()) / (2 * sizeof(float));
}

bool ParecRecording::waitForFrames(std::size_t count) const
{
    const QDeadlineTimer deadline(std::chrono::seconds(30));
    while (frames() < count) {
        // The frame count is tested before this, so a recording that already has enough frames
        // succeeds even if parec has exited.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<float> ParecRecording::stop()
{
    // This also holds when parec exited by itself: the result is then empty, though the file may
    // have sound in it.
    if (m_process.state() == QProcess::NotRunning) {
        return {};
    }
    // SIGTERM lets parec end in its own way; it is killed only if it is still there ten seconds
    // later.
    m_process.terminate();
    if (!m_process.waitForFinished(10'000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // Whole frames only: the last one may have been cut.
    std::vector<float> left(static_cast<std::size_t>(bytes.size()) / (2 * sizeof(float)));
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Left and right alternate, so left sample i starts at byte 8 * i: sample 3 is at byte 24.
        std::memcpy(&left[i], bytes.constData() + 2 * i * sizeof(float), sizeof(float));
    }
    return left;
}

testing::AssertionResult newcomersJoinAndLeave(const QString& folder,
                                               const QString& monitor,
                                               const QString& playerStream,
                                               const QProcessEnvironment& clients,
                                               const std::function<bool()>& listClients,
                                               const std::function<bool(std::size_t)>& letAudioRun)
{
    constexpr std::size_t kSecond = 48000;
    constexpr std::array kLatencies{50, 250, 2000, 50, 250, 2000};
    const QDir directory(folder);
    // Both recordings are local to the round, so a return on failure ends them through their
    // destructors.
    for (std::size_t round = 0; round < kLatencies.size(); ++round) {
        const QString latency = u"--latency-msec="_s + QString::number(kLatencies[round]);
        const QString name = QString::number(round);
        ParecRecording ofOutput(directory.filePath(u"output-"_s + name + u".raw"_s),
                                {monitor, latency, u"--client-name=newcomer-output"_s},
                                clients);
        ParecRecording ofPlayer(
            directory.filePath(u"player-"_s + name + u".raw"_s),
            {u"--monitor-stream="_s + playerStream, latency, u"--client-name=newcomer-player"_s},
            clients);
        if (!listClients()) {
            return testing::AssertionFailure()
                   << "round " << round << ": listing the clients failed";
        }
        if (!letAudioRun(kSecond * 3 / 2)) {
            return testing::AssertionFailure() << "round " << round << ": the audio stalled";
        }
        // Stopped here rather than at the end of the scope, so that the next second of audio runs
        // without the newcomers.
        ofOutput.stop();
        ofPlayer.stop();
        if (!letAudioRun(kSecond)) {
            return testing::AssertionFailure()
                   << "round " << round << ": the audio stalled after the newcomers left";
        }
    }
    return testing::AssertionSuccess();
}

} // namespace zelvor::test
