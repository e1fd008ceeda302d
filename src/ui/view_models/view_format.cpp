/*
 * Turns the numbers, durations, sizes and moments that the windows show into text. The functions
 * keep no mutable state and lean on one another: the meter readouts apply their floor and then
 * share one signed format, the running time starts from a saturating whole-second conversion, and
 * the date functions first move the moment to local time and then take their patterns from the
 * locale. Number texts are written without a locale, so they read the same on each system.
 */
#include "ui/view_models/view_format.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace zelvor::ui::format {

using namespace Qt::StringLiterals;

// Converting a double that long long cannot hold is undefined in C++, so NaN, infinities and
// values beyond the range are settled before the cast.
long long wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds)) {
        return 0;
    }
    // As a double the largest long long becomes 2^63, one more than the type holds, so the test
    // below has to be >= and not >.
    constexpr auto kMax = double(std::numeric_limits<long long>::max());
    if (std::abs(seconds) >= kMax) {
        return seconds > 0 ? std::numeric_limits<long long>::max()
                           : std::numeric_limits<long long>::min();
    }
    return static_cast<long long>(std::trunc(seconds));
}

QString signedOneDecimal(double value)
{
    // QString::asprintf writes with the C locale, so the decimal mark is always a point.
    return QString::asprintf("%+.1f", value);
}

QString levelReadout(float dbfs, float floorDb)
{
    // NaN compares false with every floor, so it needs a test of its own; positive infinity passes
    // both tests and reads "+inf".
    if (std::isnan(dbfs) || dbfs <= floorDb) {
        return u"-inf"_s;
    }
    return signedOneDecimal(dbfs);
}

QString loudnessReadout(float value, float floor)
{
    if (!std::isfinite(value) || value <= floor) {
        return u"---"_s;
    }
    return signedOneDecimal(value);
}

QString kbps(qint64 bitsPerSecond)
{
    // Integer division truncates toward zero, as both bitrate texts do.
    return QString::number(bitsPerSecond / 1000) + u" kbps"_s;
}

QString kbpsShort(qint64 bitsPerSecond)
{
    return QString::number(bitsPerSecond / 1000) + u'k';
}

QString truncatedPercent(float fraction)
{
    // One single-precision product, truncated, as the slider's own value gives it.
    const float percent = fraction * 100.0F;
    return QString::number(static_cast<int>(percent)) + u'%';
}

QString unpaddedDuration(double seconds)
{
    // 3725.9 becomes 3725, which splits into 1 hour, 125 / 60 = 2 minutes and 5 seconds:
    // "1:02:05".
    const long long whole = std::max(wholeSeconds(seconds), 0LL);
    constexpr long long kHour = 3600;
    constexpr long long kMinute = 60;
    if (whole < kHour) {
        return QString::asprintf("%lld:%02lld", whole / kMinute, whole % kMinute);
    }
    return QString::asprintf(
        "%lld:%02lld:%02lld", whole / kHour, (whole % kHour) / kMinute, whole % kMinute);
}

QString oneDecimal(double value)
{
    return QString::asprintf("%.1f", value);
}

QString percentOneDecimal(double percent)
{
    return QString::asprintf("%.1f%%", percent);
}

QString noDecimals(double value)
{
    // The C library's rounding (halves to even); QString::asprintf rounds halves away from zero.
    // No decimal mark is written, so the locale does not matter.
    std::array<char, 400> buffer{}; // room for the largest double written out in full
    // snprintf returns the length that the full text needs, not what it stored, so the length is
    // capped below at the buffer less its closing zero.
    const int length = std::snprintf(buffer.data(), buffer.size(), "%.0f", value);
    if (length < 0) {
        return {};
    }
    return QString::fromLatin1(buffer.data(), std::min<qsizetype>(length, buffer.size() - 1));
}

QString roundTripDecimal(double value)
{
    // NaN and the infinities leave here, because their names hold neither a point nor an exponent
    // and would gain ".0" at the end.
    if (std::isnan(value)) {
        return u"nan"_s;
    }
    if (std::isinf(value)) {
        return value > 0 ? u"inf"_s : u"-inf"_s;
    }
    // The longest shortest form of a double is 24 characters ("-2.2250738585072014e-308").
    std::array<char, 32> buffer{};
    // to_chars takes the shorter of the plain and exponent forms and writes no closing zero: 1000
    // comes as "1000" and gains ".0" below, while 100000 comes as "1e+05" and stays so.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (error != std::errc()) {
        return QString::asprintf("%.17g", value);
    }
    const std::string_view written(buffer.data(), std::size_t(end - buffer.data()));
    QString text = QString::fromLatin1(written.data(), qsizetype(written.size()));
    if (written.find_first_of(".e") == std::string_view::npos) {
        text += u".0"_s;
    }
    return text;
}

namespace {

QString countOf(long long count, const char* unit)
{
    return QString::number(count) + u' ' + QLatin1String(unit) + (count == 1 ? u""_s : u"s"_s);
}

} // namespace

QString elapsedTime(const QDateTime& from, const QDateTime& to)
{
    constexpr long long kMinute = 60;
    constexpr long long kHour = 60 * kMinute;
    constexpr long long kDay = 24 * kHour;
    const long long seconds = std::max(from.secsTo(to), qint64{0});
    if (seconds < kMinute) {
        return u"less than a minute"_s;
    }
    // 7500 seconds give 2 hours and 300 / 60 = 5 minutes; 273900 seconds give 3 days and 14700 /
    // 3600 = 4 hours, the last 5 minutes dropped.
    const auto joined =
        [](long long large, const char* largeUnit, long long small, const char* smallUnit) {
            QString text = countOf(large, largeUnit);
            if (small > 0) {
                text += u", "_s + countOf(small, smallUnit);
            }
            return text;
        };
    if (seconds < kHour) {
        return countOf(seconds / kMinute, "minute");
    }
    if (seconds < kDay) {
        return joined(seconds / kHour, "hour", (seconds % kHour) / kMinute, "minute");
    }
    return joined(seconds / kDay, "day", (seconds % kDay) / kHour, "hour");
}

QString byteCount(qint64 bytes)
{
    if (bytes <= 0) {
        return u"0 KB"_s;
    }
    constexpr double kKilo = 1000.0;
    // Rounded first, so that a size that rounds up to a thousand takes the next unit.
    const double kilobytes = std::max(std::round(double(bytes) / kKilo), 1.0);
    // 999600 bytes round to 1000 KB, fail this test and read "1 MB".
    if (kilobytes < kKilo) {
        return QString::number(kilobytes, 'f', 0) + u" KB"_s;
    }
    // Needs at least one decimal place: without a point in the text, the loop would also strip the
    // zeros of a whole number such as 100.
    const auto decimals = [](double value, int places) {
        QString text = QString::number(value, 'f', places);
        while (text.endsWith(u'0')) {
            text.chop(1);
        }
        if (text.endsWith(u'.')) {
            text.chop(1);
        }
        return text;
    };
    const double megabytes = double(bytes) / (kKilo * kKilo);
    // Tests the value as one decimal would show it: 999960000 bytes are 999.96 MB, which rounds to
    // 1000.0 and so reads "1 GB".
    if (std::round(megabytes * 10.0) / 10.0 < kKilo) {
        return decimals(megabytes, 1) + u" MB"_s;
    }
    return decimals(megabytes / kKilo, 2) + u" GB"_s;
}

// Cuts ":ss" out of "h:mm:ss AP" and leaves a format without seconds as it is. The pattern's first
// class excludes the hour, minute and AM/PM letters and white space, so none of these is taken for
// the separator.
QString minutesTimeFormat(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // The seconds with the separator before them, and any fraction after them.
    format.remove(QRegularExpression(u"[^hHmaApP\\s]?s+(\\.z+)?"_s));
    return format;
}

QString shortDateTime(const QDateTime& when, const QLocale& locale)
{
    // Date and time are both read from this one local moment, since a UTC evening can already be
    // the next day here.
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(local.time(), minutesTimeFormat(locale));
}

QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The weekday, with the separator beside it ("dddd, " in English, ", dddd" in Hungarian).
    static const QRegularExpression kWeekday(u"[,\u060C\\s]*d{3,4}[,.\u060C]?\\s*"_s);
    // "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" here and "MMM d, yyyy" below. The pattern asks
    // for three or four d's, so the day number ("d" or "dd") stays.
    format.remove(kWeekday);
    format.replace(u"MMMM"_s, u"MMM"_s);
    return format;
}

QString abbreviatedDateTime(const QDateTime& when, const QLocale& locale)
{
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + u", "_s +
           locale.toString(local.time(), minutesTimeFormat(locale));
}

QString longDate(const QDateTime& when, const QLocale& locale)
{
    return locale.toString(when.toLocalTime().date(), QLocale::LongFormat);
}

QString shortTime(const QDateTime& when, const QLocale& locale)
{
    return locale.toString(when.toLocalTime().time(), minutesTimeFormat(locale));
}

QString approximateKilobytesPerSecond(double kilobytesPerSecond)
{
    return QString::asprintf("~%.0f KB/s", kilobytesPerSecond);
}

} // namespace zelvor::ui::format
