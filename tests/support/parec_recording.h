#pragma once

// A recording that parec makes, as a plain client of the sound server would: of a source (an
// output's monitor), or of one playback stream. The reference that what the capture delivered is
// held against, and the "other program" that starts recording beside the capture.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace zelvor::test {

/// Thread: the test's thread.
class ParecRecording
{
public:
    /// Starts recording 48000 Hz float32 stereo into `file`, with parec's own `arguments`
    /// (--device=…, --monitor-stream=…, --latency-msec=…, --client-name=…), in `environment`
    /// (its PULSE_SERVER names the sound server).
    ParecRecording(
        const QString& file,
        const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~ParecRecording();
    ParecRecording(const ParecRecording&) = delete;
    ParecRecording& operator=(const ParecRecording&) = delete;

    /// How many frames it has written so far.
    std::size_t frames() const;
    /// Waits (at most 30 s) until it has written `count` frames; false when it stops first.
    bool waitForFrames(std::size_t count) const;
    /// Ends the recording and answers its left channel; nothing on a second call. What parec has
    /// not written out yet is lost: end it after what it is compared with.
    std::vector<float> stop();

private:
    QString m_path;
    QProcess m_process;
};

} // namespace zelvor::test
