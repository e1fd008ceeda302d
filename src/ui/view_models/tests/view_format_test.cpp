#include "ui/view_models/view_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelvor::ui::format {
namespace {

using namespace Qt::StringLiterals;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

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

TEST(ViewFormatTest, MeterReadoutsShowTheSignAndOneDecimalAboveTheirFloor)
{
    const struct
    {
        float value;
        const char16_t* level;    // floor -60
        const char16_t* loudness; // floor -60
    } cases[] = {
        {0.0F, u"+0.0", u"+0.0"},
        {1.5F, u"+1.5", u"+1.5"},
        {-18.24F, u"-18.2", u"-18.2"},
        {-59.9F, u"-59.9", u"-59.9"},
        {-60.0F, u"-inf", u"---"},
        {-160.0F, u"-inf", u"---"},
        {-kInf, u"-inf", u"---"},
        {kNaN, u"-inf", u"---"},
        // A level has no upper end to its scale; a loudness that is not finite was not measured.
        {kInf, u"+inf", u"---"},
        // Rounding to one decimal keeps the sign of what was rounded.
        {-0.04F, u"-0.0", u"-0.0"},
        {4.3F, u"+4.3", u"+4.3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(levelReadout(c.value, -60.0F), QString::fromUtf16(c.level)) << c.value;
        EXPECT_EQ(loudnessReadout(c.value, -60.0F), QString::fromUtf16(c.loudness)) << c.value;
    }
}

TEST(ViewFormatTest, BitratesCountWholeKilobitsTruncated)
{
    const struct
    {
        qint64 bitsPerSecond;
        const char16_t* full;
        const char16_t* compact;
    } cases[] = {
        {0, u"0 kbps", u"0k"},
        {999, u"0 kbps", u"0k"},
        {127'999, u"127 kbps", u"127k"},
        {128'000, u"128 kbps", u"128k"},
        {-1'500, u"-1 kbps", u"-1k"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kbps(c.bitsPerSecond), QString::fromUtf16(c.full)) << c.bitsPerSecond;
        EXPECT_EQ(kbpsShort(c.bitsPerSecond), QString::fromUtf16(c.compact)) << c.bitsPerSecond;
    }
}

TEST(ViewFormatTest, PercentagesAreTruncatedInSinglePrecision)
{
    const struct
    {
        float fraction;
        const char16_t* text;
    } cases[] = {
        {0.0F, u"0%"},
        {0.5F, u"50%"},
        {1.0F, u"100%"},
        // 0.29 is 28.99… in double precision, exactly 29 in float.
        {0.29F, u"29%"},
        {0.999F, u"99%"},
        // The duck row's reduction at both ends of its slider: 1 - 0 and 1 - 0.8.
        {1.0F - 0.0F, u"100%"},
        {1.0F - 0.8F, u"19%"},
        {1.0F - 0.3F, u"70%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncatedPercent(c.fraction), QString::fromUtf16(c.text)) << c.fraction;
    }
}

TEST(ViewFormatTest, UnpaddedDurationsPadMinutesOnlyFromAnHour)
{
    const struct
    {
        double seconds;
        const char16_t* text;
    } cases[] = {
        {0.0, u"0:00"},
        {5.9, u"0:05"},
        {3599.0, u"59:59"},
        {3599.99, u"59:59"},
        {3600.0, u"1:00:00"},
        {3661.0, u"1:01:01"},
        {100.0 * 3600.0, u"100:00:00"},
        {-5.0, u"0:00"},
        {std::numeric_limits<double>::quiet_NaN(), u"0:00"},
        {std::numeric_limits<double>::infinity(), u"0:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unpaddedDuration(c.seconds), QString::fromUtf16(c.text)) << c.seconds;
    }
}

TEST(ViewFormatTest, OneDecimalFiguresAndPercentages)
{
    EXPECT_EQ(oneDecimal(-16.04), u"-16.0"_s);
    EXPECT_EQ(oneDecimal(0.0), u"0.0"_s);
    EXPECT_EQ(percentOneDecimal(0.0), u"0.0%"_s);
    EXPECT_EQ(percentOneDecimal(99.5), u"99.5%"_s);
    EXPECT_EQ(percentOneDecimal(100.0), u"100.0%"_s);
}

TEST(ViewFormatTest, ApproximateDataRatesRoundToWholeKilobytes)
{
    EXPECT_EQ(approximateKilobytesPerSecond(8.8), u"~9 KB/s"_s);
    EXPECT_EQ(approximateKilobytesPerSecond(26.4), u"~26 KB/s"_s);
    EXPECT_EQ(approximateKilobytesPerSecond(44.0), u"~44 KB/s"_s);
    EXPECT_EQ(approximateKilobytesPerSecond(0.0), u"~0 KB/s"_s);
}

} // namespace
} // namespace zelvor::ui::format
