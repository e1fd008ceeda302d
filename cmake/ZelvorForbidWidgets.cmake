#[[
zelvor_forbid_widgets(<target>)

Makes any Qt Widgets include fail to compile in <target>. Every library below the windows calls
it (all of src/ but the widgets of src/ui and the application in src/app; the view models in
src/ui/view_models too): they must build, and be tested, without Qt Widgets.

"#include <QWidget>" already fails there, since these targets do not link Qt6::Widgets, but
"#include <QtWidgets/QWidget>" would still resolve through Qt's include root. So the target gets,
ahead of Qt's include directories, a folder holding a QtWidgets/qtwidgetsglobal.h that is an
#error: every Qt Widgets header includes that file first (but the few that only forward to a
Qt GUI class, such as QtWidgets/QAction). This holds also when Qt6::Widgets gets linked. The
folder is the target's own (PRIVATE): the windows that link the library see Qt's real header.

With tests, a test named ForbidWidgets.<target> compiles a file that includes
<QtWidgets/QWidget> with the target's include directories and passes only when the guard's
error stops it.
]]
set(ZELVOR_FORBID_WIDGETS_DIR "${CMAKE_CURRENT_LIST_DIR}/forbid_widgets")

function(zelvor_forbid_widgets target)
    target_include_directories(${target} BEFORE PRIVATE "${ZELVOR_FORBID_WIDGETS_DIR}")
    if(NOT ZELVOR_BUILD_TESTS)
        return()
    endif()
    set(_probe "${PROJECT_BINARY_DIR}/forbid_widgets_probe.cpp")
    if(NOT EXISTS "${_probe}")
        file(WRITE "${_probe}" "#include <QtWidgets/QWidget>\n")
    endif()
    add_test(NAME ForbidWidgets.${target}
        COMMAND "${CMAKE_CXX_COMPILER}" -std=c++20 -fsyntax-only -Wfatal-errors
            "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>"
            "${_probe}"
        COMMAND_EXPAND_LISTS)
    set_tests_properties(ForbidWidgets.${target} PROPERTIES
        LABELS unit
        PASS_REGULAR_EXPRESSION "Qt Widgets in a library that must build without them")
endfunction()
