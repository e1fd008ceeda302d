#include "encoding/ffmpeg_log.h"

#include "common/logging.h"

extern "C" {
#include <libavutil/log.h>
}

#include <array>
#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace zelvor::encoding {

ZELVOR_LOGGING_CATEGORY(lcFfmpeg, "FFmpeg")

namespace {

// FFmpeg's own console handler formats into a line of this size as well.
constexpr int kLineSize = 1024;

// The level bits of a log call at a level of zero or more; the bits above them carry a colour
// hint.
constexpr int kLevelMask = 0xff;

void logFfmpegLine(void* context, int level, const char* format, va_list arguments)
{
    if (level >= 0) {
        level &= kLevelMask;
    }
    if (level > AV_LOG_INFO) {
        return;
    }
    // A message may come in pieces: only a piece that starts a line gets the "[aac @ 0x…] "
    // prefix. FFmpeg says through this flag whether the next piece starts one; each thread writes
    // its own lines.
    thread_local int printPrefix = 1;
    std::array<char, kLineSize> line = {};
    av_log_format_line2(context, level, format, arguments, line.data(), kLineSize, &printPrefix);

    // Our log lines carry no line break of their own.
    std::size_t length = std::string_view(line.data()).size();
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) {
        --length;
    }
    if (length == 0) {
        return;
    }
    line[length] = '\0';
    if (level <= AV_LOG_ERROR) {
        qCCritical(lcFfmpeg, "%s", line.data());
    } else if (level <= AV_LOG_WARNING) {
        qCWarning(lcFfmpeg, "%s", line.data());
    } else {
        qCDebug(lcFfmpeg, "%s", line.data());
    }
}

} // namespace

void installFfmpegLogHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(&logFfmpegLine); });
}

} // namespace zelvor::encoding
