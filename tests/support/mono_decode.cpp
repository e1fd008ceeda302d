/*
 * Hands a file to an ffmpeg child process, blocks until it exits or the wait runs out, and turns
 * the raw bytes from its standard output into floats.
 */
#include "support/mono_decode.h"

#include <QProcess>

#include <cstring>

using namespace Qt::StringLiterals;

namespace zelvor::test {

MonoAudio decodeToMono(const QString& path, int rate)
{
    MonoAudio result;
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s,
                 {u"-nostdin"_s,
                  u"-v"_s,
                  u"error"_s,
                  u"-i"_s,
                  path,
                  u"-ac"_s,
                  u"1"_s,
                  u"-ar"_s,
                  QString::number(rate),
                  u"-f"_s,
                  u"f32le"_s,
                  u"-"_s});
    // A false result also covers an ffmpeg that could not be started; ok is still false then.
    if (!ffmpeg.waitForFinished(60'000)) {
        result.report = "ffmpeg did not finish";
        return result;
    }
    const QByteArray pcm = ffmpeg.readAllStandardOutput();
    result.report = ffmpeg.readAllStandardError();
    result.ok = ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    // Integer division drops a partial float at the end: 10 bytes give 2 samples, and 8 bytes are
    // copied.
    result.samples.resize(static_cast<std::size_t>(pcm.size()) / sizeof(float));
    std::memcpy(result.samples.data(), pcm.constData(), result.samples.size() * sizeof(float));
    return result;
}

} // namespace zelvor::test
