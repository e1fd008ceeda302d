#pragma once

// The command-line tools the tests judge our streams with (ffmpeg, opusinfo, oggz-validate).
// A test that needs a tool starts with ZELVOR_REQUIRE_TOOL: without the tool it is skipped, or
// fails when CI is "true".

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace zelvor::encoding::test {

bool toolAvailable(const QString& program);
/// True when CI is "true", where a missing tool is an error.
bool requireToolsInCi();

struct ToolRun
{
    bool finished = false; ///< started and ended by itself within the time limit
    int exitCode = -1;
    QByteArray output; ///< standard output and standard error together
};

/// Runs the program to its end (at most two minutes).
ToolRun runTool(const QString& program, const QStringList& arguments);

struct DecodedAudio
{
    bool ok = false;            ///< ffmpeg ran, exited with 0 and reported no error
    QByteArray report;          ///< what ffmpeg said at error level
    std::vector<float> samples; ///< interleaved, at the stream's own rate
};

/// Decodes a file with ffmpeg into interleaved floats of `channels` channels.
DecodedAudio decodeWithFfmpeg(const QString& path, int channels);

/// Writes the bytes to a file; false when it cannot.
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace zelvor::encoding::test

#define ZELVOR_REQUIRE_TOOL(program)                                                               \
    do {                                                                                           \
        if (!::zelvor::encoding::test::toolAvailable(program)) {                                   \
            if (::zelvor::encoding::test::requireToolsInCi()) {                                    \
                FAIL() << qPrintable(program) << " is not installed, but CI must have it";         \
            }                                                                                      \
            GTEST_SKIP() << qPrintable(program) << " is not installed";                            \
        }                                                                                          \
    } while (false)
