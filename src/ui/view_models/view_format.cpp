#include "ui/view_models/view_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvor::ui::format {

using namespace Qt::StringLiterals;

long long wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds)) {
        return 0;
    }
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

QString approximateKilobytesPerSecond(double kilobytesPerSecond)
{
    return QString::asprintf("~%.0f KB/s", kilobytesPerSecond);
}

} // namespace zelvor::ui::format
