#[[
zelvor_options: the compile settings every target of ours links PRIVATE: C++20, warnings (as errors
unless ZELVOR_WARNINGS_AS_ERRORS is off) and the Qt defines that keep string conversions explicit.
]]
add_library(zelvor_options INTERFACE)
target_compile_features(zelvor_options INTERFACE cxx_std_20)
target_compile_options(zelvor_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Woverloaded-virtual -Wcast-qual
    $<$<BOOL:${ZELVOR_WARNINGS_AS_ERRORS}>:-Werror>)
target_compile_definitions(zelvor_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_KEYWORDS
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_BEFORE=0x060400)
