#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <cstddef>

namespace zelvor::audio::internal {

/// The one-line description of the first audible capture cycle, for support: it goes
/// "not yet captured" → "waiting for signal..." (silent cycles) → one line with the format and
/// the first bytes of that cycle, and keeps that line for its owner's life.
///
/// Thread: note() on the capture cycle (real-time: it copies at most 64 bytes and publishes
/// them with an atomic store); isCaptured() and text() on any thread.
class TapDiagnostic final
{
public:
    /// Looks at one cycle of interleaved stereo frames, until one was audible.
    void note(const float* interleaved, std::size_t frames);
    bool isCaptured() const;
    QString text() const;

private:
    enum State : int
    {
        notYet = 0,
        waiting = 1,
        captured = 2,
    };

    std::atomic<int> m_state{notYet};
    // Written by note() before it publishes captured, then never again.
    std::array<unsigned char, 64> m_bytes{};
    std::size_t m_size = 0;
};

} // namespace zelvor::audio::internal
