#pragma once

// ffmpeg as the reference the broadcast is measured against: it encodes the broadcast's own
// processed audio to the same three formats at the same settings, in one process, fed either as
// our encoders are fed (in real time) or as fast as it can read (a batch encoder's cost).

#include "harness/broadcast_codecs.h"

#include <QString>

#include <array>
#include <cstddef>

namespace zelvor::bench::broadcast {

/// Bytes of one frame of the raw processed audio: 32-bit float stereo.
constexpr std::size_t kBytesPerFrame = 2 * sizeof(float);

struct FfmpegRun
{
    double cpuSeconds = -1; // the child's user and system time
    std::array<qint64, kBroadcastCodecs.size()> bytes{};
};

/// How ffmpeg gets its input: the file as fast as it can read it, or through a pipe at the audio's
/// own pace, 2048 frames every 42.7 ms, as the capture feeds our encoders.
enum class FfmpegPace
{
    asFastAsItCan,
    realTime,
};

/// ffmpeg encoding the raw processed audio (32-bit float, 48000 Hz stereo) to the three formats in
/// one process, as our three encoders do: one conversion to 44100 Hz for MP3 and AAC, Opus at
/// 48000 Hz.
FfmpegRun runFfmpeg(const QString& raw, FfmpegPace pace);

/// The processed audio of a recording (a CAF file of 32-bit float) as raw samples in `raw`;
/// false when ffmpeg cannot convert it.
bool convertToRaw(const QString& recording, const QString& raw);

} // namespace zelvor::bench::broadcast
