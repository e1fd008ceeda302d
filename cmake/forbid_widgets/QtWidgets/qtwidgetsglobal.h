// Stands in for Qt's own QtWidgets/qtwidgetsglobal.h in the libraries that must build without Qt
// Widgets (see cmake/ZelvorForbidWidgets.cmake). Every Qt Widgets header includes that file
// first, so any widget include in such a library stops here.
#error "Qt Widgets in a library that must build without them: widgets belong in src/ui only"
