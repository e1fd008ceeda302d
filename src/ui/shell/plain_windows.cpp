#include "ui/shell/plain_windows.h"

namespace zelvor::ui {

QWidget* makePlainWindow(const QString& title, QSize size)
{
    auto* window = new QWidget;
    window->setWindowTitle(title);
    window->resize(size);
    return window;
}

} // namespace zelvor::ui
