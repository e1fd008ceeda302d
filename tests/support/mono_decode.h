#pragma once

// ffmpeg as the independent judge of an encoded stream: what a listener's player would make of it.

#include <QByteArray>
#include <QString>

#include <vector>

namespace zelvor::test {

struct MonoAudio
{
    bool ok = false;            ///< ffmpeg ran and exited with 0
    QByteArray report;          ///< what ffmpeg said at error level
    std::vector<float> samples; ///< one channel (the channels mixed down), at the rate asked for
};

/// Decodes the file at path with ffmpeg into mono float samples at `rate` (at most a minute).
///
/// Thread: any.
MonoAudio decodeToMono(const QString& path, int rate);

} // namespace zelvor::test
