#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace zelvor::ui {

/// Where a window opens: at `openingSize`, made smaller where the screen's area for windows
/// `available` cannot hold it with its frame of `frameMargins`, but never below `minimumSize`;
/// its frame centred in that area, and where even the smallest window does not fit, the frame's
/// top-left corner at the area's, so that the title bar can still be reached. Gives the
/// geometry of the window's content, its frame left out.
///
/// Thread: any.
QRect openingGeometry(const QSize& openingSize,
                      const QSize& minimumSize,
                      const QMargins& frameMargins,
                      const QRect& available);

/// Gives the top-level `window`, not yet shown, its opening size and place by openingGeometry()
/// on the free area of its screen (at the opening size, wherever no screen is known). Its
/// minimum is what its layout or its own setting demands, so this goes after both.
///
/// The frame the window manager will draw is not known before the window is on the screen; the
/// frame of another window of the application already shown is taken for it. Once the window has
/// been shown and framed, it is fitted again, once, if its frame turned out to reach past the
/// screen's free area.
///
/// Thread: main.
void setOpeningGeometry(QWidget& window, const QSize& openingSize);

} // namespace zelvor::ui
