#include "audio/dsp_engine.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

// Two equalisers that differ in band count and design, so that a mix of them, or a buffer that
// changes equaliser half-way, matches neither rendering.
const QString kListA = u"[{\"type\":\"low_shelf\",\"freq\":200,\"q\":0.7,\"gain\":4},"
                       u"{\"type\":\"peaking\",\"freq\":1000,\"q\":1.5,\"gain\":-6},"
                       u"{\"type\":\"high_shelf\",\"freq\":8000,\"q\":0.7,\"gain\":3}]"_s;
const QString kListB = u"[{\"type\":\"high_pass\",\"freq\":400,\"q\":0.707}]"_s;

common::AudioBuffer noise(int frames)
{
    common::AudioBuffer buffer(2, frames, 48000);
    std::uint32_t state = 12345;
    for (int c = 0; c < 2; ++c) {
        for (float& sample : buffer.channel(c)) {
            state = state * 1664525u + 1013904223u;
            sample = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        }
    }
    return buffer;
}

bool identical(const common::AudioBuffer& a, const common::AudioBuffer& b)
{
    for (int c = 0; c < a.channelCount(); ++c) {
        if (std::memcmp(a.channel(c).data(), b.channel(c).data(), a.channel(c).size_bytes()) != 0) {
            return false;
        }
    }
    return true;
}

common::AudioBuffer rendering(const QString& list, const common::AudioBuffer& input)
{
    DspEngine engine(48000.0, 2);
    engine.loadPEQ(list);
    engine.setEnabled(true);
    common::AudioBuffer out = input;
    engine.process(out);
    return out;
}

// The encoding worker processes buffers (each from a cleared state) while the main thread keeps
// loading one equaliser and then the other: every buffer comes out exactly as one of the two
// renders it, never a mix.
TEST(DspEngineConcurrency, ALoadFallsBetweenBuffersNeverInsideOne)
{
    const common::AudioBuffer input = noise(1024);
    const common::AudioBuffer renderedA = rendering(kListA, input);
    const common::AudioBuffer renderedB = rendering(kListB, input);
    ASSERT_FALSE(identical(renderedA, renderedB));

    // Thousands of loads: keep their log lines out of the test's output.
    QLoggingCategory::setFilterRules(u"com.zelvor.broadcaster.DspEngine.info=false"_s);
    DspEngine engine(48000.0, 2);
    engine.loadPEQ(kListA);
    engine.setEnabled(true);

    std::atomic<bool> done{false};
    int mismatches = 0;
    std::thread worker([&] {
        common::AudioBuffer buffer = input;
        for (int i = 0; i < 1500; ++i) {
            buffer = input;
            engine.reset();
            engine.process(buffer);
            if (!identical(buffer, renderedA) && !identical(buffer, renderedB)) {
                ++mismatches;
            }
        }
        done.store(true);
    });
    int loads = 0;
    while (!done.load()) {
        engine.loadPEQ(loads % 2 == 0 ? kListB : kListA);
        (void)engine.carriesEqualiser();
        ++loads;
    }
    worker.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(loads, 0);
}

} // namespace
} // namespace zelvor::audio
