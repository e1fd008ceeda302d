/*
 * Renders silence and then a sine into a raw file and lets a pacat process play it from standard
 * input. The whole sound is on disk before pacat starts, so its timing does not depend on the
 * test. The process lives no longer than its object, since the destructor goes through stop().
 */
#include "support/pacat_player.h"

#include <QFile>

#include <sys/types.h>

#include <cmath>
#include <csignal>
#include <numbers>
#include <vector>

namespace zelvor::test {

using namespace Qt::StringLiterals;

PacatPlayer::PacatPlayer(const QString& directory,
                         const QString& sink,
                         const QString& name,
                         double frequency,
                         double amplitude,
                         const QProcessEnvironment& environment,
                         PlayerPlan plan)
{
    constexpr double kRate = 48000.0;
    const QString path = directory + u"/"_s + name + u".raw"_s;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    const auto silent = static_cast<std::size_t>(kRate * plan.silenceSeconds);
    const auto frames = static_cast<std::size_t>(kRate * plan.toneSeconds);
    // The vector starts out zeroed, so the silence needs no writing. Two floats make a frame: half
    // a second of silence is 24000 frames, and the tone begins at index 48000.
    std::vector<float> samples((silent + frames) * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The phase is the integral of the rising frequency, hence the factor 0.5. From 440 Hz
        // with 100 Hz per second, two seconds hold 880 + 200 = 1080 cycles.
        const double cycles = frequency * t + 0.5 * plan.riseHzPerSecond * t * t;
        const auto value =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * cycles));
        samples[2 * (silent + i)] = samples[2 * (silent + i) + 1] = value;
    }
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<qint64>(samples.size()) * qint64{sizeof(float)});
    // Flushes what is still buffered, so that pacat reads the complete sound.
    file.close();
    m_process.setProcessEnvironment(environment);
    m_process.setStandardInputFile(path);
    m_process.start(u"pacat"_s,
                    {u"--playback"_s,
                     u"--raw"_s,
                     u"--device="_s + sink,
                     u"--format=float32le"_s,
                     u"--rate=48000"_s,
                     u"--channels=2"_s,
                     u"--latency-msec=100"_s,
                     u"--client-name="_s + name});
    m_process.waitForStarted();
}

PacatPlayer::~PacatPlayer()
{
    stop();
}

void PacatPlayer::pause() const
{
    ::kill(static_cast<pid_t>(pid()), SIGSTOP);
}

void PacatPlayer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(pid()), SIGCONT);
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool PacatPlayer::waitForExit(int milliseconds)
{
    // waitForFinished() returns false for a process that has already ended, so the state is asked
    // first.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(milliseconds);
}

} // namespace zelvor::test
