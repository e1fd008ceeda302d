#pragma once

// How a route reads the members of a request's JSON body. Keys are matched exactly; a member of
// the wrong JSON type counts as absent, so a caller's mistake never turns into a surprising
// value (a number written as a string is not a number, "yes" is not a flag).

#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace zelvor::api {

/// A JSON string; anything else gives nothing.
std::optional<QString> jsonText(const QJsonValue& value);
/// A JSON boolean, or the number 1 (true) or 0 (false); anything else gives nothing.
std::optional<bool> jsonFlag(const QJsonValue& value);
/// Any JSON number, as it is; nothing for a boolean, a string, null, an array or an object.
std::optional<double> jsonDouble(const QJsonValue& value);
/// A JSON number truncated toward zero; nothing for anything else, and for a number that is not
/// finite or lies outside the 64-bit integer range.
std::optional<std::int64_t> jsonWholeNumber(const QJsonValue& value);
/// A JSON array of numbers, each truncated toward zero, in order; an empty array gives an empty
/// list. Nothing at all (never a shortened list) when the value is not an array or any element
/// is not a number or lies outside the 64-bit integer range.
std::optional<QList<std::int64_t>> jsonIntArray(const QJsonValue& value);

} // namespace zelvor::api
