/*
 * Keeps the start of the first audible cycle and formats it as text on request. The bytes and size
 * are written before the release store of the state, so a reader whose acquire load sees captured
 * also sees them complete.
 */
#include "audio/internal/tap_diagnostic.h"

#include "audio/audio_backend.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace zelvor::audio::internal {

void TapDiagnostic::note(const float* interleaved, std::size_t frames)
{
    // Returning here leaves the published bytes untouched while other threads may read them.
    if (m_state.load(std::memory_order_relaxed) == captured) {
        return;
    }
    const std::size_t bytes = frames * kStreamChannels * sizeof(float);
    // Index 4 needs five floats, hence 20 bytes: two stereo frames (16) are too few, three (24)
    // suffice.
    const bool audible =
        bytes >= 20 && (std::abs(interleaved[0]) > 0.0001F || std::abs(interleaved[1]) > 0.0001F ||
                        std::abs(interleaved[4]) > 0.0001F);
    if (!audible) {
        m_state.store(waiting, std::memory_order_relaxed);
        return;
    }
    // The size is the whole cycle's, not the copied part's: 480 stereo frames give 3840, with 64
    // bytes kept.
    m_size = bytes;
    std::memcpy(m_bytes.data(), interleaved, std::min(bytes, m_bytes.size()));
    m_state.store(captured, std::memory_order_release);
}

bool TapDiagnostic::isCaptured() const
{
    return m_state.load(std::memory_order_acquire) == captured;
}

QString TapDiagnostic::text() const
{
    switch (m_state.load(std::memory_order_acquire)) {
    case notYet:
        return u"not yet captured"_s;
    case waiting:
        return u"waiting for signal..."_s;
    default:
        break;
    }
    // One interleaved buffer of float32 little-endian stereo at 48000 Hz (the server's sample
    // format code for it is 5).
    const auto hexBytes = QByteArray(reinterpret_cast<const char*>(m_bytes.data()),
                                     qsizetype(std::min(m_size, m_bytes.size())))
                              .toHex();
    // Each arg() fills the lowest-numbered marker left, here %2 twice, so the calls must keep this
    // order.
    return u"bufCount=1 buf0[size=%1,ch=%2] fmt[rate=%3.0,ch=%2,bpf=%4,flags=5,interleaved=true]"
           u" rawHex=%5"_s.arg(m_size)
               .arg(kStreamChannels)
               .arg(kStreamSampleRate)
               .arg(kStreamChannels * sizeof(float))
               .arg(QString::fromLatin1(hexBytes));
}

} // namespace zelvor::audio::internal
