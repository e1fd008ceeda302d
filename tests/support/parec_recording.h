#pragma once

// A recording that parec makes, as a plain client of the sound server would: of a source (an
// output's monitor), or of one playback stream. The reference that what the capture delivered is
// held against, and the "other program" that starts recording beside the capture.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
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

/// Other programs that join the sound server, record and leave again while audio runs: in each
/// round, at its own latency (50 ms, 250 ms, 2 s, twice over), one records the output (`monitor`,
/// parec's --device=… argument) and one the playback stream `playerStream`, each into `folder`;
/// while they record, `listClients` runs and `letAudioRun` lets a second and a half of audio (in
/// frames at 48 kHz) pass; after they leave, a second. A failure names its round and step.
/// Thread: the test's thread.
testing::AssertionResult newcomersJoinAndLeave(const QString& folder,
                                               const QString& monitor,
                                               const QString& playerStream,
                                               const QProcessEnvironment& clients,
                                               const std::function<bool()>& listClients,
                                               const std::function<bool(std::size_t)>& letAudioRun);

} // namespace zelvor::test
