#pragma once

#include "common/audio_buffer.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

struct zelvor_dsp_engine;

namespace zelvor::audio {

/// Owns one engine of the zelvor_dsp library for the length of one broadcast and runs it on the
/// application's planar buffers: the parametric equaliser loaded from a band list, switched on
/// and off with setEnabled().
///
/// The wrapper's own switch starts off and gates every buffer, so no audio reaches the library
/// until setEnabled(true). Switching off keeps the loaded equaliser, which comes back unchanged
/// when switched on again. A wrapper whose engine could not be created (0 channels, a rate not
/// above 0) is inert: every operation does nothing.
///
/// One mutex serialises every call into the library handle, and process() holds it for the whole
/// buffer, so a load or a switch always falls between two buffers: a buffer is rendered entirely
/// by the old equaliser or entirely by the new one. process() allocates nothing (it slices long
/// buffers through a block made at construction); it waits only for a load or a switch in
/// progress on the main thread.
///
/// Thread: construction, destruction, setEnabled(), loadPEQ(), reset() and the read-outs on the
/// main thread; process() on the encoding worker of the primary pipeline. Destroyed only once
/// the worker has stopped calling process().
class DspEngine final
{
public:
    /// Frames interleaved per library call; longer buffers go through in slices.
    static constexpr int kBlockFrames = 4096;

    DspEngine(double sampleRate, std::uint32_t channels);
    ~DspEngine();

    DspEngine(const DspEngine&) = delete;
    DspEngine& operator=(const DspEngine&) = delete;

    /// Whether the library engine exists (creation succeeded).
    bool hasEngine() const { return m_engine != nullptr; }

    bool isEnabled() const;
    void setEnabled(bool enabled);

    /// Hands the band list (JSON text, see zelvor_dsp.h) to the library and keeps it as
    /// currentPEQJSON(), also when the library rejects it; a rejected text leaves the previous
    /// equaliser in force. Without an engine nothing happens.
    void loadPEQ(const QString& bandsJSON);
    /// The last text given to loadPEQ() while there was an engine.
    std::optional<QString> currentPEQJSON() const;
    /// True while the engine exists, is enabled and holds an accepted band list: the broadcast's
    /// equaliser is applied here.
    bool carriesEqualiser() const;

    /// Clears the library's signal state (filter histories); the equaliser stays.
    void reset();

    /// Runs the buffer through the engine in place when enabled. A buffer with no frames, or with
    /// a channel count other than the engine's, is left untouched.
    void process(common::AudioBuffer& buffer);

private:
    mutable std::mutex m_mutex;
    zelvor_dsp_engine* m_engine = nullptr; // set at construction only
    std::uint32_t m_channels = 0;
    bool m_enabled = false;                  // guarded by m_mutex
    bool m_equaliserLoaded = false;          // guarded by m_mutex
    std::optional<QString> m_currentPEQJSON; // guarded by m_mutex
    std::vector<float> m_block;              // interleaved slice; process() only, under m_mutex
};

} // namespace zelvor::audio
