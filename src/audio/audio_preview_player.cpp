#include "audio/audio_preview_player.h"

#include "audio/internal/frame_fifo.h"
#include "common/logging.h"

#include <vector>

ZELVOR_LOGGING_CATEGORY(lcAudioPreview, "AudioPreview")

using namespace Qt::StringLiterals;

namespace zelvor::audio {

namespace {

// Half a second of room; 21 ms of reserve before playing after it ran dry; above 200 ms the
// oldest frames are dropped back to the reserve.
constexpr std::size_t kCapacityFrames = 24000;
constexpr std::size_t kPrimeFrames = 1024;
constexpr std::size_t kHighWaterFrames = 9600;
constexpr std::uint32_t kPlaybackLatencyFrames = 2400; // 50 ms

} // namespace

/// The frames on their way from the tap (capture thread) to the playback stream (audio thread).
class AudioPreviewPlayer::Queue
{
public:
    Queue()
        : fifo(kStreamChannels, kCapacityFrames, kPrimeFrames, kHighWaterFrames),
          interleaved(std::size_t(ProcessTapManager::kCycleFrames) * kStreamChannels)
    {}

    // Capture thread: a copy of the buffer goes into the queue; the tap refills its own later.
    void push(const common::AudioBuffer& buffer)
    {
        const std::size_t frames =
            std::min(std::size_t(buffer.frameCount()), interleaved.size() / kStreamChannels);
        const int lastChannel = buffer.channelCount() - 1;
        for (std::size_t c = 0; c < kStreamChannels; ++c) {
            const auto plane = buffer.channel(std::min(int(c), lastChannel));
            for (std::size_t i = 0; i < frames; ++i) {
                interleaved[i * kStreamChannels + c] = plane[i];
            }
        }
        fifo.write(interleaved.data(), frames);
    }

    internal::FrameFifo fifo;
    std::vector<float> interleaved; // capture thread only
};

AudioPreviewPlayer::AudioPreviewPlayer(std::shared_ptr<AudioBackend> backend, CycleDriver driver)
    : m_backend(backend), m_queue(std::make_unique<Queue>()), m_tap(std::move(backend), driver)
{}

AudioPreviewPlayer::~AudioPreviewPlayer()
{
    stopPreview();
}

void AudioPreviewPlayer::startPreview(const model::AudioSource& source)
{
    if (isPlaying()) {
        return;
    }
    qCInfo(lcAudioPreview, "Starting audio preview for: %s", qUtf8Printable(source.name));

    Queue* queue = m_queue.get();
    PlaybackStreamRequest request;
    request.streamName = u"Preview"_s;
    request.targetLatencyFrames = kPlaybackLatencyFrames;
    PlaybackCallbacks callbacks;
    callbacks.onNeedFrames = [queue](float* out, std::size_t frames) {
        queue->fifo.read(out, frames, false, nullptr);
        return frames; // silence where nothing was queued
    };
    callbacks.onEnded = [](const BackendError& error) {
        qCWarning(lcAudioPreview, "Preview playback ended: %s", qUtf8Printable(error.text));
    };
    const auto playback = m_backend->openPlaybackStream(request, std::move(callbacks));
    if (!playback) {
        qCWarning(lcAudioPreview,
                  "Failed to start preview engine: %s",
                  qUtf8Printable(playback.error().text));
        return;
    }
    m_playback = *playback;

    m_tap.setOnAudioBuffer([this, queue](const common::AudioBuffer& buffer) {
        // Buffers that come while the tap is still being made are skipped.
        if (m_playing.load(std::memory_order_acquire)) {
            queue->push(buffer);
        }
    });
    // All system audio without our own playback: the preview must not hear itself.
    const auto tapped = m_tap.createTap(source, source.isSystemWide);
    if (!tapped) {
        qCWarning(lcAudioPreview,
                  "Failed to create preview tap: %s",
                  qUtf8Printable(tapped.error().description()));
        m_backend->closeStream(*m_playback);
        m_playback.reset();
        return;
    }
    m_playing.store(true, std::memory_order_release);
}

void AudioPreviewPlayer::stopPreview()
{
    if (!isPlaying()) {
        return;
    }
    qCInfo(lcAudioPreview, "Stopping audio preview");
    m_playing.store(false, std::memory_order_release);
    m_tap.destroyTap();
    if (m_playback) {
        m_backend->closeStream(*m_playback);
        m_playback.reset();
    }
    // Neither side runs any more: nothing is left for a later preview.
    m_queue->fifo.clear();
}

std::size_t AudioPreviewPlayer::processPendingCycles()
{
    return m_tap.processPendingCycles();
}

} // namespace zelvor::audio
