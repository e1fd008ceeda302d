#pragma once

#include <QString>
#include <QWidget>

namespace zelvor::ui {

/// A window with its title and default size whose content is still to come.
QWidget* makePlainWindow(const QString& title, QSize size);
/// The settings window: its three tabs, "Connection", "Audio Processing" and "Schedule".
QWidget* makeSettingsWindow();

} // namespace zelvor::ui
