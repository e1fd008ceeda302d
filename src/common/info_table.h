#pragma once

#include <cstddef>
#include <type_traits>

namespace zelvor::common {

/// The first row of an info table whose `column` equals `value`; nullptr when no row does.
///
/// An info table is how an enumeration gets its texts (its stored or API form, its display
/// name and the like): one constant array in the .cpp file with one row per enumerator, in the
/// order the values are listed, read both ways through this lookup: by the enumerator for its
/// texts, and by a text for the enumerator. Text columns hold `const char16_t*` and are compared
/// through a view (QStringView, std::string_view), never as pointers.
///
/// Thread: any.
template <typename Row, std::size_t N, typename Column, typename Value>
constexpr const Row* findRow(const Row (&table)[N], Column Row::*column, const Value& value)
{
    static_assert(!(std::is_pointer_v<Column> && std::is_pointer_v<Value>),
                  "compare a text column through a view, not as a pointer");
    for (const Row& row : table) {
        if (row.*column == value) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace zelvor::common
