/*
 * Checks DspEngine by running fixed tones through it and comparing the results bit for bit, either
 * with the input or with the output of another run. A list is loaded as JSON text, the engine is
 * switched on, and a copy of the input is processed, so one input can serve several runs. Filter
 * memory carries over from buffer to buffer, so runs meant to match start from a fresh or a reset
 * engine.
 */
#include "audio/dsp_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

// The band sits on the 1 kHz tone that tones() puts on the left, so applying it visibly changes
// the samples.
const QString kBoost = u"[{\"type\":\"peaking\",\"freq\":1000,\"q\":1,\"gain\":6}]"_s;
const QString kCut = u"[{\"type\":\"low_shelf\",\"freq\":200,\"q\":0.7,\"gain\":-6}]"_s;

// A stereo buffer of a 1 kHz tone on the left and a 150 Hz tone on the right.
common::AudioBuffer tones(int frames)
{
    common::AudioBuffer buffer(2, frames, 48000);
    for (int i = 0; i < frames; ++i) {
        const double t = i / 48000.0;
        buffer.channel(0)[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t));
        buffer.channel(1)[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 150 * t));
    }
    return buffer;
}

// The layout is compared first, so the loop doesn't index a channel that b lacks. Comparing bytes
// is stricter than comparing values: 0.0f and -0.0f count as different.
bool identical(const common::AudioBuffer& a, const common::AudioBuffer& b)
{
    if (a.channelCount() != b.channelCount() || a.frameCount() != b.frameCount()) {
        return false;
    }
    for (int c = 0; c < a.channelCount(); ++c) {
        if (std::memcmp(a.channel(c).data(), b.channel(c).data(), a.channel(c).size_bytes()) != 0) {
            return false;
        }
    }
    return true;
}

common::AudioBuffer processed(DspEngine& engine, common::AudioBuffer buffer)
{
    engine.process(buffer);
    return buffer;
}

TEST(DspEngine, LeavesBuffersUntouchedUntilEnabledAndPassesThroughWithoutABandList)
{
    DspEngine engine(48000.0, 2);
    // Stops here if there is no engine, since the untouched-buffer checks below would then pass
    // without proving anything.
    ASSERT_TRUE(engine.hasEngine());
    EXPECT_FALSE(engine.isEnabled());
    const common::AudioBuffer input = tones(1024);

    engine.loadPEQ(kBoost);
    EXPECT_TRUE(identical(processed(engine, input), input)) << "off: untouched";
    EXPECT_FALSE(engine.carriesEqualiser());

    DspEngine bare(48000.0, 2);
    bare.setEnabled(true);
    EXPECT_TRUE(identical(processed(bare, input), input)) << "no bands: bit-identical";
    EXPECT_FALSE(bare.carriesEqualiser());

    // The list loaded while the engine was off takes effect now, without a second load.
    engine.setEnabled(true);
    EXPECT_TRUE(engine.carriesEqualiser());
    EXPECT_FALSE(identical(processed(engine, input), input));
}

TEST(DspEngine, ARejectedListIsKeptAsTextButTheAudioKeepsThePreviousEqualiser)
{
    const common::AudioBuffer input = tones(2048);
    DspEngine reference(48000.0, 2);
    reference.loadPEQ(kBoost);
    reference.setEnabled(true);
    const common::AudioBuffer expected = processed(reference, input);

    // The second text has one good band and one bad entry, which must reject the whole list. In
    // the third, the part before the NUL is a valid empty list, so a conversion that stopped there
    // would accept it and lose the boost.
    const QString rejected[] = {
        u"not a list"_s,
        u"[{\"type\":\"peaking\",\"freq\":1000}, 5]"_s,
        u"[]\u0000[{\"type\":\"peaking\",\"freq\":1000,\"gain\":6}]"_s, // NUL inside
    };
    for (const QString& text : rejected) {
        // A new engine for each text starts with the same filter memory as the reference, which
        // the exact comparison needs.
        DspEngine engine(48000.0, 2);
        engine.loadPEQ(kBoost);
        engine.setEnabled(true);
        engine.loadPEQ(text);
        EXPECT_EQ(engine.currentPEQJSON(), text);
        EXPECT_TRUE(engine.carriesEqualiser());
        EXPECT_TRUE(identical(processed(engine, input), expected)) << qPrintable(text);
    }

    DspEngine neverLoaded(48000.0, 2);
    neverLoaded.setEnabled(true);
    neverLoaded.loadPEQ(u"{}"_s);
    EXPECT_FALSE(neverLoaded.carriesEqualiser()) << "only a text the library accepts counts";
}

TEST(DspEngine, WithoutAnEngineEverythingIsInert)
{
    // A zero channel count or a zero rate is enough on its own to leave the object without an
    // engine.
    for (const auto& [rate, channels] : {std::pair{48000.0, 0u}, std::pair{0.0, 2u}}) {
        DspEngine engine(rate, channels);
        EXPECT_FALSE(engine.hasEngine());
        engine.loadPEQ(kBoost);
        engine.setEnabled(true);
        // Unlike a rejected list, a text loaded without an engine is not kept.
        EXPECT_EQ(engine.currentPEQJSON(), std::nullopt);
        EXPECT_FALSE(engine.carriesEqualiser());
        const common::AudioBuffer input = tones(256);
        EXPECT_TRUE(identical(processed(engine, input), input));
    }
}

TEST(DspEngine, SwitchingOffAndOnRestoresTheSameEqualiser)
{
    const common::AudioBuffer input = tones(1024);
    DspEngine engine(48000.0, 2);
    engine.loadPEQ(kCut);
    engine.setEnabled(true);
    engine.reset();
    const common::AudioBuffer first = processed(engine, input);
    engine.setEnabled(false);
    EXPECT_TRUE(identical(processed(engine, input), input));
    EXPECT_FALSE(engine.carriesEqualiser());
    engine.setEnabled(true);
    // Both compared runs start right after a reset; filter memory left from earlier buffers would
    // alter the first samples.
    engine.reset();
    EXPECT_TRUE(identical(processed(engine, input), first));
}

// Buffers longer than one library block, and buffers of another layout, are handled safely.
TEST(DspEngine, LongBuffersEqualTheSameSignalInShortOnesAndOtherLayoutsAreLeftAlone)
{
    // A multiple of the 1500-frame slice: six slices, the last starting at 7500, so the fixed-size
    // copies stay in range.
    const int frames = 9000;
    const common::AudioBuffer input = tones(frames);
    DspEngine whole(48000.0, 2), sliced(48000.0, 2);
    for (DspEngine* engine : {&whole, &sliced}) {
        engine->loadPEQ(kBoost);
        engine->setEnabled(true);
    }
    const common::AudioBuffer one = processed(whole, input);
    common::AudioBuffer pieces(2, frames, 48000);
    for (int start = 0; start < frames; start += 1500) {
        common::AudioBuffer piece(2, 1500, 48000);
        for (int c = 0; c < 2; ++c) {
            std::copy_n(input.channel(c).data() + start, 1500, piece.channel(c).data());
        }
        // No reset between slices: the filter must carry its memory across each boundary, or the
        // output would differ from frame 1500 on.
        sliced.process(piece);
        for (int c = 0; c < 2; ++c) {
            std::copy_n(piece.channel(c).data(), 1500, pieces.channel(c).data() + start);
        }
    }
    EXPECT_TRUE(identical(one, pieces));

    common::AudioBuffer mono(1, 512, 48000);
    // One non-zero sample, so that altering or clearing the mono buffer would show.
    mono.channel(0)[3] = 0.5f;
    const common::AudioBuffer monoCopy = mono;
    whole.process(mono);
    EXPECT_TRUE(identical(mono, monoCopy));
    common::AudioBuffer empty;
    whole.process(empty);
    EXPECT_EQ(empty.frameCount(), 0);
}

} // namespace
} // namespace zelvor::audio
