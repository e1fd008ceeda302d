#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QDialog;

namespace zelvor::ui {

/// Opens `sheet`, a window-modal dialog with a parent, over the window its parent belongs to, and
/// centres it over that window each time it is shown, and again whenever the sheet changes its
/// size while it is open (a message box sizes itself anew once on the screen); a sheet wider or
/// taller than its window reaches past it evenly on both sides, and all of it stays on the screen.
/// Never before the window is on the screen: a window that was just shown has not been mapped and
/// placed by the window manager yet, and a hidden window has no place at all. Until then the sheet
/// waits, hidden, and opens the moment its window appears, so it never floats apart from it at a
/// stale position. A sheet without a parent opens at once, where the dialog puts itself.
///
/// Thread: main.
void openSheet(QDialog& sheet);

/// Where a sheet's frame goes: centred over its window's frame `windowFrame`, then moved inside
/// `available` (the screen's area for windows) as far as it fits, its top-left corner first. The
/// sheet's frame is its content of `sheetSize` within `frameMargins`, which the window manager
/// has not drawn yet when the sheet is placed: the window's own margins are the best guess.
///
/// Thread: any.
QRect sheetFrameGeometry(const QRect& windowFrame,
                         const QMargins& frameMargins,
                         const QSize& sheetSize,
                         const QRect& available);

} // namespace zelvor::ui
