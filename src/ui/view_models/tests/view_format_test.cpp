/*
 * Pins down the exact text of the shared number, time, size and date formatters. Each test passes
 * a table or a few values straight to one or two functions, with no state carried between them.
 * The rows cluster around the points where the output changes: truncation against rounding, unit
 * limits, signs, and values that are not finite. The date test also depends on the locale data
 * that Qt supplies, so it compares loosely where that data varies.
 */
#include "ui/view_models/view_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelvor::ui::format {
namespace {

using namespace Qt::StringLiterals;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// NaN and infinity become 0, while a finite value too large for the type is held at its maximum.
// Converting such doubles directly to an integer would be undefined in C++, so they have to be
// caught first.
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

// The floor itself counts as nothing to show: -59.9 is printed, -60.0 is not. The two readouts
// agree above the floor and differ only in the placeholder and in how they treat positive
// infinity.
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

// Division drops the remainder toward zero, so 999 gives 0 and -1'500 gives -1, not -2. Both forms
// must show the same number and differ only in the unit.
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

// The product is formed in float, and that decides the result. 1.0F - 0.8F is about 0.19999999,
// and times 100 it stays just under 20, so 19 is shown. 1.0F - 0.3F is about 0.69999999, but its
// product rounds to exactly 70 because floats lie further apart there. Switching to double would
// change such rows.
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

// Seconds are truncated first, so 3599.99 stays at 59:59 and does not roll over to an hour. Hours
// have no upper limit and never turn into days. Negative and non-finite durations read 0:00.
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

// No plus sign is added here, unlike in the meter readouts. percentOneDecimal takes a value
// already in percent, 99.5 and not 0.995, whereas truncatedPercent takes a fraction.
TEST(ViewFormatTest, OneDecimalFiguresAndPercentages)
{
    EXPECT_EQ(oneDecimal(-16.04), u"-16.0"_s);
    EXPECT_EQ(oneDecimal(0.0), u"0.0"_s);
    EXPECT_EQ(percentOneDecimal(0.0), u"0.0%"_s);
    EXPECT_EQ(percentOneDecimal(99.5), u"99.5%"_s);
    EXPECT_EQ(percentOneDecimal(100.0), u"100.0%"_s);
}

// The sign survives rounding, so -0.4 reads -0. The row with 1e20 is beyond a 64-bit integer, so
// the value cannot be converted to one on its way to text.
TEST(ViewFormatTest, WholeNumbersRoundAsPrintfDoes)
{
    const struct
    {
        double value;
        const char16_t* text;
    } cases[] = {
        {-40.0, u"-40"},
        {0.1, u"0"},
        {99.9, u"100"},
        {2.5, u"2"}, // halves go to the even neighbour
        {3.5, u"4"},
        {-0.4, u"-0"},
        {1e20, u"100000000000000000000"},
        {std::numeric_limits<double>::infinity(), u"inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(noDecimals(c.value), QString::fromUtf16(c.text)) << c.value;
    }
}

// The shortest digits that read back as the same double are used, so 0.1 stays short while 0.1 +
// 0.2 needs seventeen digits. A whole number gains .0, but an exponent form such as 1e+16 and the
// non-finite words get nothing appended.
TEST(ViewFormatTest, RoundTripDecimalsAlwaysCarryAFraction)
{
    const struct
    {
        double value;
        const char16_t* text;
    } cases[] = {
        {0.0, u"0.0"},
        {-0.0, u"-0.0"},
        {1000.0, u"1000.0"},
        {12.0, u"12.0"},
        {-3.5, u"-3.5"},
        {0.1, u"0.1"},
        {1010.0, u"1010.0"},
        {0.1 + 0.2, u"0.30000000000000004"},
        {1e16, u"1e+16"},
        {std::numeric_limits<double>::infinity(), u"inf"},
        {-std::numeric_limits<double>::infinity(), u"-inf"},
        {std::numeric_limits<double>::quiet_NaN(), u"nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundTripDecimal(c.value), QString::fromUtf16(c.text)) << c.value;
    }
}

// Days pair with hours and hours with minutes, and a second unit of zero is left out. One day and
// 3599 seconds is therefore just 1 day: the hours are 0, and the 59 minutes are below the two
// units. A start that lies in the future counts as less than a minute.
TEST(ViewFormatTest, ElapsedTimeNamesTheLargestTwoUnits)
{
    // UTC has no clock changes, so adding seconds moves the time by exactly that amount on every
    // machine.
    const QDateTime from(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC);
    const struct
    {
        qint64 seconds;
        const char16_t* text;
    } cases[] = {
        {0, u"less than a minute"},
        {59, u"less than a minute"},
        {-3600, u"less than a minute"},
        {60, u"1 minute"},
        {119, u"1 minute"},
        {3599, u"59 minutes"},
        {3600, u"1 hour"},
        {3660, u"1 hour, 1 minute"},
        {2 * 3600 + 5 * 60 + 59, u"2 hours, 5 minutes"},
        {86399, u"23 hours, 59 minutes"},
        {86400, u"1 day"},
        {86400 + 3599, u"1 day"},
        {3 * 86400 + 4 * 3600, u"3 days, 4 hours"},
        {qint64{400} * 86400, u"400 days"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(elapsedTime(from, from.addSecs(c.seconds)), QString::fromUtf16(c.text))
            << c.seconds;
    }
}

// Kilobytes are whole, megabytes carry up to one decimal and gigabytes up to two, with trailing
// zeros dropped. Any positive size shows at least 1 KB, so 499 bytes do not look like an empty
// file. The unit is chosen after rounding: 999'500 would round to 1000 KB and becomes 1 MB, and
// 999'950'000 becomes 1 GB for the same reason. Gigabytes are the largest unit.
TEST(ViewFormatTest, FileSizesUseDecimalUnitsFromKilobytes)
{
    const struct
    {
        qint64 bytes;
        const char16_t* text;
    } cases[] = {
        {0, u"0 KB"},
        {-5, u"0 KB"},
        {1, u"1 KB"},
        {499, u"1 KB"},
        {1'499, u"1 KB"},
        {1'500, u"2 KB"},
        {12'345, u"12 KB"},
        {999'499, u"999 KB"},
        {999'500, u"1 MB"},
        {5'000'000, u"5 MB"},
        {5'200'000, u"5.2 MB"},
        {5'249'999, u"5.2 MB"},
        {115'200'000, u"115.2 MB"},
        {999'949'999, u"999.9 MB"},
        {999'950'000, u"1 GB"},
        {1'250'000'000, u"1.25 GB"},
        {1'200'000'000, u"1.2 GB"},
        {2'345'678'901'234, u"2345.68 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(byteCount(c.bytes), QString::fromUtf16(c.text)) << c.bytes;
    }
}

// The hour 21 tells a 12-hour clock from a 24-hour one, and the single-digit day, month and minute
// show where a locale pads with zeros.
TEST(ViewFormatTest, DatesAndTimesFollowTheLocale)
{
    const QDateTime when(QDate(2025, 3, 4), QTime(21, 7, 5));
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    // The space before "PM" differs between versions of the locale data.
    const QString americanText = shortDateTime(when, american);
    EXPECT_TRUE(americanText.startsWith(u"3/4/25 9:07"_s) && americanText.endsWith(u"PM"_s))
        << americanText.toStdString();
    EXPECT_EQ(longDate(when, american), u"Tuesday, March 4, 2025"_s);
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(shortDateTime(when, german), u"04.03.25 21:07"_s);
    EXPECT_EQ(shortTime(when, german), u"21:07"_s);
    // A short form with seconds loses them.
    EXPECT_EQ(QLocale::c().timeFormat(QLocale::ShortFormat), u"HH:mm:ss"_s);
    EXPECT_EQ(minutesTimeFormat(QLocale::c()), u"HH:mm"_s);
    EXPECT_EQ(shortDateTime(when, QLocale::c()), u"4 Mar 2025 21:07"_s);
    EXPECT_EQ(minutesTimeFormat(german), u"HH:mm"_s);

    // The month by its abbreviated name, the weekday left out wherever the long form puts it.
    const QString americanAbbreviated = abbreviatedDateTime(when, american);
    EXPECT_TRUE(americanAbbreviated.startsWith(u"Mar 4, 2025, 9:07"_s) &&
                americanAbbreviated.endsWith(u"PM"_s))
        << americanAbbreviated.toStdString();
    EXPECT_EQ(abbreviatedDateTime(when, german), u"4. M\u00E4rz 2025, 21:07"_s);
    // The patterns themselves are compared, since in these languages the year comes first and the
    // separators around the removed weekday must go as well.
    EXPECT_EQ(abbreviatedDateFormat(QLocale(QLocale::Hungarian)), u"yyyy. MMM d."_s);
    EXPECT_EQ(abbreviatedDateFormat(QLocale(QLocale::Japanese)), u"yyyy\u5E74M\u6708d\u65E5"_s);
}

// Rounds to the nearest whole number, unlike the bitrates: 8.8 gives 9 and 26.4 gives 26. The
// tilde stays even at zero.
TEST(ViewFormatTest, ApproximateDataRatesRoundToWholeKilobytes)
{
    EXPECT_EQ(approximateKilobytesPerSecond(8.8), u"~9 KB/s"_s);
    EXPECT_EQ(approximateKilobytesPerSecond(26.4), u"~26 KB/s"_s);
    EXPECT_EQ(approximateKilobytesPerSecond(44.0), u"~44 KB/s"_s);
    EXPECT_EQ(approximateKilobytesPerSecond(0.0), u"~0 KB/s"_s);
}

} // namespace
} // namespace zelvor::ui::format
