#include "common/realtime/denormals.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace zelvor::common {
namespace {

// What the calling thread's arithmetic does with denormal numbers. volatile keeps the compiler
// from working the results out itself.
struct Arithmetic
{
    float tinyProduct = 0.0f;    // two normal numbers whose product is denormal
    float scaledDenormal = 0.0f; // a denormal times 2^24, a normal number unless it counts as 0
    bool reportsFlushing = false;
};

Arithmetic arithmeticOnThisThread()
{
    volatile float small = 1e-20f;
    volatile float denormal = 1e-40f;
    volatile float scale = 16777216.0f;
    Arithmetic seen;
    seen.tinyProduct = small * small;
    seen.scaledDenormal = denormal * scale;
    seen.reportsFlushing = isFlushingDenormals();
    return seen;
}

Arithmetic arithmeticOnNewThread(bool switchOnFirst)
{
    Arithmetic seen;
    std::thread thread([&] {
        if (switchOnFirst) {
            flushDenormalsToZero();
        }
        seen = arithmeticOnThisThread();
    });
    thread.join();
    return seen;
}

TEST(DenormalsTest, FlushingIsPerThreadAndTurnsDenormalsToZero)
{
    if (!kCanFlushDenormals) {
        GTEST_SKIP() << "this target keeps denormal numbers";
    }
    ASSERT_NE(std::numeric_limits<float>::denorm_min(), 0.0f);

    const Arithmetic flushed = arithmeticOnNewThread(true);
    EXPECT_TRUE(flushed.reportsFlushing);
    EXPECT_EQ(flushed.tinyProduct, 0.0f);    // flush to zero: a denormal result
    EXPECT_EQ(flushed.scaledDenormal, 0.0f); // denormals are zero: a denormal operand

    // A thread that never switched it on (started by one that never did either) keeps them.
    const Arithmetic fresh = arithmeticOnNewThread(false);
    EXPECT_FALSE(fresh.reportsFlushing);
    EXPECT_GT(fresh.tinyProduct, 0.0f);
    EXPECT_LT(fresh.tinyProduct, std::numeric_limits<float>::min());
    EXPECT_FLOAT_EQ(fresh.scaledDenormal, 1e-40f * 16777216.0f);
    EXPECT_FALSE(isFlushingDenormals()); // nor did the test's own thread change
}

TEST(DenormalsTest, ScopedFlushPutsTheModeBack)
{
    if (!kCanFlushDenormals) {
        GTEST_SKIP() << "this target keeps denormal numbers";
    }
    std::thread thread([] {
        {
            const ScopedDenormalFlush flush;
            EXPECT_EQ(arithmeticOnThisThread().tinyProduct, 0.0f);
        }
        EXPECT_GT(arithmeticOnThisThread().tinyProduct, 0.0f);

        // Nested in a thread that already flushes: still flushing afterwards.
        flushDenormalsToZero();
        {
            const ScopedDenormalFlush flush;
        }
        EXPECT_TRUE(isFlushingDenormals());
        EXPECT_EQ(arithmeticOnThisThread().tinyProduct, 0.0f);
    });
    thread.join();
}

} // namespace
} // namespace zelvor::common
