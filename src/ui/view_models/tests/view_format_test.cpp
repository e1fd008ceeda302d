#include "ui/view_models/view_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelvor::ui::format {
namespace {

TEST(ViewFormatTest, WholeSecondsTruncateTowardZero)
{
    const struct
    {
        double seconds;
        long long whole;
    } cases[] = {
        {0.0, 0},
        {12.9, 12},
        {59.999, 59},
        {-0.5, 0},
        {-3.7, -3},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {1e300, std::numeric_limits<long long>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wholeSeconds(c.seconds), c.whole) << c.seconds;
    }
}

} // namespace
} // namespace zelvor::ui::format
