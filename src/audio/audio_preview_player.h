#pragma once

#include "audio/audio_backend.h"
#include "audio/process_tap_manager.h"
#include "model/audio_source.h"

#include <atomic>
#include <memory>

namespace zelvor::audio {

/// Lets the user hear a source before going live: it taps the source with a tap of its own and
/// plays what it hears through a playback stream to the default output. It takes no part in a
/// broadcast.
///
/// A preview of all system audio taps every application's playback except the broadcaster's
/// own, so the preview never hears (and replays) itself.
///
/// Between the tap and the playback stream sits a bounded buffer: the playback stream takes what
/// is there (silence while nothing is), and when more than 200 ms pile up (the output's clock is
/// not the tap's) the oldest are dropped, so the preview never drifts further behind.
///
/// startPreview(): does nothing while playing. A playback stream that will not open, or a tap
/// that cannot be made, is logged and leaves the player idle with nothing open; the owner sees
/// it by isPlaying() staying false, and makes a new player for every preview.
///
/// Thread: construction, startPreview(), stopPreview() and isPlaying() on the main thread. The
/// tap's buffers arrive on the capture thread; the playback stream is filled on the backend's
/// audio thread.
class AudioPreviewPlayer final
{
public:
    explicit AudioPreviewPlayer(std::shared_ptr<AudioBackend> backend,
                                CycleDriver driver = CycleDriver::captureThread);
    ~AudioPreviewPlayer();

    AudioPreviewPlayer(const AudioPreviewPlayer&) = delete;
    AudioPreviewPlayer& operator=(const AudioPreviewPlayer&) = delete;

    void startPreview(const model::AudioSource& source);
    void stopPreview();
    bool isPlaying() const { return m_playing.load(std::memory_order_acquire); }

    /// With CycleDriver::caller: runs the tap's pending cycles (see
    /// ProcessTapManager::processPendingCycles()).
    std::size_t processPendingCycles();

private:
    class Queue;

    std::shared_ptr<AudioBackend> m_backend;
    std::unique_ptr<Queue> m_queue;
    ProcessTapManager m_tap;
    std::optional<AudioBackend::StreamId> m_playback;
    std::atomic<bool> m_playing{false};
};

} // namespace zelvor::audio
