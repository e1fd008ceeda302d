#pragma once

namespace zelvor::encoding {

/// Sends FFmpeg's own log lines (libavcodec's, libavformat's, "[aac @ 0x…] Qavg: …" when an AAC
/// coder closes) to the "com.zelvor.broadcaster.FFmpeg" logging category instead of standard
/// error. Errors and worse become critical messages, warnings warnings, informational lines debug
/// messages; FFmpeg's verbose and debug lines, which it does not show by default, are dropped.
///
/// Call it before the first use of FFmpeg; only the first call installs the handler. FFmpeg may
/// then log from any thread that uses it (an encoder's worker, an export's thread): the handler
/// touches nothing but the logging macros. No real-time thread calls into FFmpeg.
///
/// Thread: any.
void installFfmpegLogHandler();

} // namespace zelvor::encoding
