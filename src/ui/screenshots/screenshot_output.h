#pragma once

#include <QString>

class QWidget;

namespace zelvor::ui {

/// Saves `widget` as `<directory>/<name>.png` and checks that the picture is not blank; prints
/// the file's name, or what went wrong.
bool saveChecked(QWidget& widget, const QString& directory, const QString& name);

/// The same for the window `window` made as small as it lets the user make it, then given its
/// size back: every control must still be whole and reachable there.
bool saveAtMinimumSize(QWidget& window, const QString& directory, const QString& name);

} // namespace zelvor::ui
