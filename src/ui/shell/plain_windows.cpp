/*
 * Builds a titled top-level window with no parent, so the caller must delete it.
 */
#include "ui/shell/plain_windows.h"

#include "ui/kit/opening_geometry.h"

namespace zelvor::ui {

QWidget* makePlainWindow(const QString& title, QSize size)
{
    auto* window = new QWidget;
    window->setWindowTitle(title);
    setOpeningGeometry(*window, size);
    return window;
}

} // namespace zelvor::ui
