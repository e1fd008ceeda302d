// The broadcast's pipelines: the rate each encoder runs at, one pipeline and one graded group per
// codec, each connection linked to its own codec's group, and everything let go at the stop.

#include "broadcast/internal/broadcast_pipelines.h"
#include "broadcast/internal/destination_session.h"
#include "encoding/encoding_pipeline.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/icecast_client.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace zelvor::broadcast::internal {
namespace {

using namespace Qt::StringLiterals;
using ContentType = model::StreamConfig::ContentType;

TEST(EncoderRate, OpusAnywhereMeans48kHzElse44k1)
{
    struct Row
    {
        ContentType codec;
        ContentType primary;
        double rate;
    };
    const Row rows[] = {
        {ContentType::opus, ContentType::opus, 48000.0},
        {ContentType::opus, ContentType::mp3, 48000.0},
        {ContentType::mp3, ContentType::opus, 48000.0},
        {ContentType::aac, ContentType::opus, 48000.0},
        {ContentType::mp3, ContentType::mp3, 44100.0},
        {ContentType::aac, ContentType::mp3, 44100.0},
        {ContentType::mp3, ContentType::aac, 44100.0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(encoderRate(row.codec, row.primary), row.rate)
            << qPrintable(model::displayName(row.codec)) << " under "
            << qPrintable(model::displayName(row.primary));
    }
}

std::shared_ptr<model::ServerDestination> destination(ContentType codec, int bitrate)
{
    model::StreamConfig config;
    config.contentType = codec;
    config.bitrate = bitrate;
    return std::make_shared<model::ServerDestination>(
        QUuid::createUuid(), config, model::displayName(codec), true);
}

TEST(BroadcastPipelines, EachCodecHasItsPipelineAndItsGroupOfLinks)
{
    test::ManualClock clock;
    streaming::AdaptiveBitrateManager adaptive(clock, 128'000);
    BroadcastPipelines::Sessions sessions;
    BroadcastPipelines pipelines(adaptive, sessions, QString());

    const model::ServerDestinationList active = {destination(ContentType::opus, 128'000),
                                                 destination(ContentType::mp3, 192'000),
                                                 destination(ContentType::opus, 128'000)};
    for (const auto& d : active) {
        auto session = std::make_shared<DestinationSession>(1);
        session->client = std::make_shared<streaming::IcecastClient>(clock);
        sessions[d->id()] = std::move(session);
    }
    adaptive.start(128'000);
    int followed = 0;
    BroadcastPipelines::Primary primary;
    primary.onBitrateChange = [&followed](int bitrate) {
        followed = bitrate;
    };
    pipelines.start(active, primary);

    ASSERT_NE(pipelines.primary(), nullptr);
    EXPECT_NE(pipelines.dspEngine(), nullptr) << "the primary's engine";
    EXPECT_EQ(pipelines.pipelineOf(ContentType::opus), pipelines.primary());
    const encoding::EncodingPipeline* mp3 = pipelines.pipelineOf(ContentType::mp3);
    ASSERT_NE(mp3, nullptr);
    EXPECT_NE(mp3, pipelines.primary());
    EXPECT_EQ(pipelines.pipelineOf(ContentType::aac), pipelines.primary())
        << "a codec without a pipeline of its own answers the primary";

    // The Opus destinations grade the primary's group; the MP3 one a group of its own, which
    // starts at its own bitrate.
    EXPECT_EQ(adaptive.linkCount(streaming::AdaptiveBitrateManager::kPrimaryGroup), 2u);
    const streaming::AdaptiveBitrateManager::GroupId mp3Group = 1;
    EXPECT_EQ(adaptive.linkCount(mp3Group), 1u);
    EXPECT_EQ(adaptive.currentBitrate(mp3Group), 192'000);
    for (const auto& [id, session] : sessions) {
        EXPECT_NE(session->link, nullptr);
    }
    EXPECT_EQ(pipelines.droppedFrames(), 0);

    pipelines.stop();
    EXPECT_EQ(pipelines.primary(), nullptr);
    EXPECT_EQ(pipelines.pipelineOf(ContentType::mp3), nullptr);
    EXPECT_EQ(pipelines.dspEngine(), nullptr);
    pipelines.stop(); // nothing runs: nothing happens
    EXPECT_EQ(followed, 0) << "no bitrate change was reported";
}

} // namespace
} // namespace zelvor::broadcast::internal
