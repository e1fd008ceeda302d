/*
 * Runs command-line programs to completion for the tests and uses ffmpeg to turn an audio file
 * into float samples. decodeWithFfmpeg goes through runTool, lets ffmpeg write raw samples into a
 * temporary directory and reads them back before that directory is removed on return. Failures
 * come back in the returned structs, not as test assertions, so the caller has to look at them.
 */
#include "external_tools.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstring>

namespace zelvor::encoding::test {

using namespace Qt::StringLiterals;

bool toolAvailable(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool requireToolsInCi()
{
    return qEnvironmentVariable("CI") == u"true"_s;
}

ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    // A program that cannot be started returns the defaults: finished false, exitCode -1, no
    // output.
    if (!process.waitForStarted(10'000)) {
        return run;
    }
    if (!process.waitForFinished(120'000)) {
        process.kill();
        // Gives the killed process time to end before the QProcess is destroyed.
        process.waitForFinished(10'000);
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.output = process.readAll();
    return run;
}

DecodedAudio decodeWithFfmpeg(const QString& path, int channels)
{
    DecodedAudio decoded;
    QTemporaryDir directory;
    if (!directory.isValid()) {
        decoded.report = "no temporary directory";
        return decoded;
    }
    const QString rawPath = directory.filePath(u"decoded.f32"_s);
    const ToolRun run = runTool(u"ffmpeg"_s,
                                {u"-nostdin"_s,
                                 u"-v"_s,
                                 u"error"_s,
                                 u"-i"_s,
                                 path,
                                 u"-ac"_s,
                                 QString::number(channels),
                                 u"-f"_s,
                                 u"f32le"_s,
                                 rawPath});
    decoded.report = run.output;
    QFile raw(rawPath);
    if (!run.finished || run.exitCode != 0 || !raw.open(QIODevice::ReadOnly)) {
        return decoded;
    }
    const QByteArray bytes = raw.readAll();
    // Integer division drops an incomplete last sample: 10 bytes give 2 floats, and 8 bytes are
    // copied.
    decoded.samples.resize(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(decoded.samples.data(), bytes.constData(), decoded.samples.size() * sizeof(float));
    // Any text at error level makes ok false, even with exit code 0; the samples stay filled.
    decoded.ok = run.output.isEmpty();
    return decoded;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // The comparison also catches a short write and the -1 of a failed one.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace zelvor::encoding::test
