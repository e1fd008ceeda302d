#include "ui/view_models/view_format.h"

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

} // namespace zelvor::ui::format
