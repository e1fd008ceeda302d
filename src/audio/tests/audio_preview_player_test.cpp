/*
 * Runs AudioPreviewPlayer against a fake audio backend and checks what it plays, which streams it
 * follows and what it leaves open. The test stands in for the audio server: it delivers frames to
 * the record streams, lets the preview work off the waiting cycles with processPendingCycles, then
 * pulls the result from the playback stream. That order is needed because the preview is built
 * with CycleDriver::caller. The fixture gives a test its backend, one playing client and an idle
 * preview; the failure test builds its own pair for each row.
 */
#include "audio/audio_preview_player.h"
#include "audio/testing/fake_audio_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

using testing::FakeAudioBackend;
constexpr std::size_t kCycle = ProcessTapManager::kCycleFrames;

class AudioPreviewPlayerTest : public ::testing::Test
{
protected:
    // The body runs after preview has been constructed, so the clients and the player's stream
    // appear only now. They are in place before a test body can call startPreview.
    AudioPreviewPlayerTest()
    {
        backend->clientList = {ClientInfo{3, u"Player"_s, {}, u"player"_s, 1003},
                               ClientInfo{9, u"Zelvor Broadcaster"_s, {}, {}, 1009}};
        backend->ownClient = 9;
        player = backend->addSinkInput(3);
    }

    // Returns a copy of the first open stream that is not a record stream, or nullopt when there
    // is none. The copy is a snapshot, used for its id and server index.
    std::optional<FakeAudioBackend::OpenStream> playback() const
    {
        for (const auto& stream : backend->openStreams()) {
            if (!stream.isRecord) {
                return stream;
            }
        }
        return std::nullopt;
    }

    // Must stay declared before preview, which is initialised from it: members are initialised in
    // declaration order.
    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    std::uint32_t player = 0;
    AudioPreviewPlayer preview{backend, CycleDriver::caller};
};

TEST_F(AudioPreviewPlayerTest, PlaysWhatTheTapHeardInOrderFromCopies)
{
    preview.stopPreview(); // idle: nothing happens
    preview.startPreview(model::AudioSource::systemWide());
    ASSERT_TRUE(preview.isPlaying());
    const auto out = playback();
    ASSERT_TRUE(out);
    // A second start changes nothing.
    const int opened = backend->openedCount();
    preview.startPreview(model::AudioSource::systemWide());
    EXPECT_EQ(backend->openedCount(), opened);

    // Six cycles of numbered frames from the player's stream; the tap's two buffers are refilled
    // three times over before anything is played, yet every frame plays once, in order.
    const auto tapped = backend->recordStream(u"speakers.monitor"_s, player);
    const auto clock = backend->recordStream(u"speakers.monitor"_s, std::nullopt);
    ASSERT_TRUE(tapped && clock);
    // (More than the application stream's jitter reserve, so that it starts playing.)
    std::vector<float> numbered(kCycle * 17 * 2);
    // Numbering starts at 1, so a silent frame (0) cannot pass for a tapped one.
    for (std::size_t i = 0; i < kCycle * 17; ++i) {
        numbered[2 * i] = numbered[2 * i + 1] = float(i + 1);
    }
    backend->deliver(*tapped, numbered.data(), kCycle * 17);
    const std::vector<float> silence(kCycle * 6 * 2, 0.0F);
    // The stream tied to no sink input receives six cycles, and six is what processPendingCycles
    // returns, although 17 cycles of tapped audio are waiting.
    backend->deliver(*clock, silence.data(), kCycle * 6);
    EXPECT_EQ(preview.processPendingCycles(), 6u);

    // The input holds no -1, so a sample that pull did not write would show.
    std::vector<float> played(kCycle * 6 * 2, -1.0F);
    ASSERT_EQ(backend->pull(out->id, played.data(), kCycle * 6), kCycle * 6);
    for (std::size_t i = 0; i < kCycle * 6; ++i) {
        ASSERT_EQ(played[2 * i], float(i + 1)) << "frame " << i;
        ASSERT_EQ(played[2 * i + 1], float(i + 1));
    }

    preview.stopPreview();
    EXPECT_FALSE(preview.isPlaying());
    EXPECT_TRUE(backend->openStreams().empty());
}

TEST_F(AudioPreviewPlayerTest, APreviewOfAllSystemAudioNeverHearsItself)
{
    preview.startPreview(model::AudioSource::systemWide());
    ASSERT_TRUE(preview.isPlaying());
    const auto out = playback();
    ASSERT_TRUE(out);
    // Its own playback stream is a sink input of the broadcaster: never followed. Every other
    // application's is, also one that starts later.
    EXPECT_FALSE(backend->recordStream(u"speakers.monitor"_s, out->serverIndex));
    EXPECT_TRUE(backend->recordStream(u"speakers.monitor"_s, player));
    // Added while the preview runs. No cycle is processed in between, so the new stream must be
    // followed by the time this call returns.
    const std::uint32_t later = backend->addSinkInput(3);
    EXPECT_TRUE(backend->recordStream(u"speakers.monitor"_s, later));
}

TEST_F(AudioPreviewPlayerTest, AFailedStartLeavesNothingOpen)
{
    struct Row
    {
        const char* name;
        model::AudioSource source;
        bool playbackFails;
    };
    // No client in the list has id 99.
    model::AudioSource gone;
    gone.id = 99;
    gone.name = u"Gone"_s;
    const Row rows[] = {
        {"the tap cannot be made", gone, false},
        {"the playback stream will not open", model::AudioSource::systemWide(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto fresh = std::make_shared<FakeAudioBackend>();
        fresh->clientList = backend->clientList;
        if (row.playbackFails) {
            fresh->failPlaybackOpen = [](const PlaybackStreamRequest&) {
                return std::optional(BackendError{3, u"Invalid argument"_s});
            };
        }
        AudioPreviewPlayer failing(fresh, CycleDriver::caller);
        failing.startPreview(row.source);
        EXPECT_FALSE(failing.isPlaying());
        // A stream opened before the failing step must have been closed again.
        EXPECT_TRUE(fresh->openStreams().empty());
    }
}

} // namespace
} // namespace zelvor::audio
