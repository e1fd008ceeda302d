/*
 * Reads JSON values strictly: each function checks the value's type before converting it, since
 * Qt's own conversions would return a default for a wrong type that looks like real input. The
 * integer readers build on one another: jsonIntArray() passes each element to jsonWholeNumber(),
 * which gets its number from jsonDouble().
 */
#include "api/json_body.h"

#include <QJsonArray>

#include <cmath>

namespace zelvor::api {

std::optional<QString> jsonText(const QJsonValue& value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<bool> jsonFlag(const QJsonValue& value)
{
    if (value.isBool()) {
        return value.toBool();
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The comparison is exact: 0.5 or 2 falls through and gives nothing.
        if (number == 1.0) {
            return true;
        }
        if (number == 0.0) {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<double> jsonDouble(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    return value.toDouble();
}

std::optional<std::int64_t> jsonWholeNumber(const QJsonValue& value)
{
    // 2^63 as a double: every double below it and at or above -2^63 fits in 64 bits.
    constexpr double kLimit = 9223372036854775808.0;
    const std::optional<double> number = jsonDouble(value);
    // NaN has to be stopped here: both range comparisons below are false for it, and casting it to
    // an integer is undefined.
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    const double whole = std::trunc(*number);
    if (whole >= kLimit || whole < -kLimit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

std::optional<QList<std::int64_t>> jsonIntArray(const QJsonValue& value)
{
    if (!value.isArray()) {
        return std::nullopt;
    }
    const QJsonArray array = value.toArray();
    QList<std::int64_t> numbers;
    numbers.reserve(array.size());
    for (const QJsonValue element : array) {
        const std::optional<std::int64_t> number = jsonWholeNumber(element);
        if (!number) {
            return std::nullopt;
        }
        numbers.append(*number);
    }
    return numbers;
}

} // namespace zelvor::api
