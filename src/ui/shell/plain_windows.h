#pragma once

#include <QString>
#include <QWidget>

namespace zelvor::ui {

/// A window with its title and default size whose content is still to come.
QWidget* makePlainWindow(const QString& title, QSize size);

} // namespace zelvor::ui
