#include "audio/audio_capture_manager.h"
#include "audio/testing/fake_audio_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

using testing::FakeAudioBackend;

// The server's audio thread delivers the output's monitor in odd-sized pieces, the capture
// thread runs the cycles, and the main thread meanwhile replaces the receiver, changes the mix
// and switches the microphone on and off. Every frame comes out once, in order, and each
// receiver sees a contiguous stretch.
TEST(AudioCaptureConcurrency, CyclesRunOnTheirOwnThreadWhileTheMainThreadChangesThings)
{
    auto backend = std::make_shared<FakeAudioBackend>();
    backend->sourceList = {SourceInfo{1, u"microphone"_s, u"Microphone"_s, 1, false}};
    AudioCaptureManager capture(backend);

    std::mutex mutex;
    std::vector<std::vector<float>> stretches(2);
    const auto receiver = [&](int which) {
        return [&, which](const common::AudioBuffer& buffer) {
            const std::lock_guard lock(mutex);
            const auto left = buffer.channel(0);
            stretches[std::size_t(which)].insert(
                stretches[std::size_t(which)].end(), left.begin(), left.end());
        };
    };
    capture.setOnAudioBuffer(receiver(0));
    capture.startCapture(model::AudioSource::systemWide(), false);
    ASSERT_TRUE(capture.isCapturing());
    const auto clock = backend->recordStream(u"speakers.monitor"_s);
    ASSERT_TRUE(clock);

    // Less than the clock's buffer holds, so no frame can be dropped however the threads run.
    constexpr std::size_t kFrames = 40000;
    std::atomic<bool> done{false};
    std::atomic<bool> halfSent{false};
    std::atomic<bool> switched{false};
    std::thread audio([&] {
        std::vector<float> piece;
        std::size_t sent = 0;
        while (sent < kFrames) {
            if (sent >= kFrames / 2 && !halfSent) {
                // The second half goes to the second receiver, however the threads run.
                halfSent = true;
                while (!switched) {
                    std::this_thread::yield();
                }
            }
            const std::size_t frames = std::min<std::size_t>(kFrames - sent, 331);
            piece.resize(frames * 2);
            for (std::size_t i = 0; i < frames; ++i) {
                piece[2 * i] = piece[2 * i + 1] = float(sent + i + 1);
            }
            backend->deliver(*clock, piece.data(), frames);
            sent += frames;
            std::this_thread::yield();
        }
        done = true;
    });

    int round = 0;
    while (!done) {
        capture.setSystemGain(1.0F); // the tap's own buffers pass untouched at gain 1
        capture.setDuckAmount(round % 2 == 0 ? 0.3F : 0.5F);
        if (halfSent && !switched) {
            capture.setOnAudioBuffer(receiver(1));
            switched = true;
        }
        capture.fadeMic(round % 2 == 0 ? 1.0F : 0.0F, 0.01F);
        if (round % 10 == 0) {
            // A silent microphone: the mix carries the system audio unchanged.
            capture.setMicEnabled(!capture.isMicRunning());
        }
        ++round;
        std::this_thread::yield();
    }
    audio.join();
    // Let the capture thread finish the cycles it has frames for.
    const auto received = [&] {
        const std::lock_guard lock(mutex);
        return stretches[0].size() + stretches[1].size();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received() < kFrames / 512 * 512 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    capture.stopCapture();

    const std::lock_guard lock(mutex);
    std::vector<float> all = stretches[0];
    all.insert(all.end(), stretches[1].begin(), stretches[1].end());
    ASSERT_EQ(all.size(), kFrames / 512 * 512);
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(all[i], float(i + 1)) << "frame " << i;
    }
    EXPECT_FALSE(stretches[1].empty());
}

} // namespace
} // namespace zelvor::audio
