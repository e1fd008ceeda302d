#pragma once

#include <QMainWindow>
#include <QString>
#include <QWidget>

namespace zelvor::ui {

/// The main window's frame: it tells the application each time it is shown (the start-up steps
/// that need a window run then) and when it is closed.
class MainWindowFrame final : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindowFrame(QWidget* parent = nullptr);

Q_SIGNALS:
    void shown();
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

/// A window with its title and default size whose content is still to come.
QWidget* makePlainWindow(const QString& title, QSize size);
/// The settings window: its three tabs, "Connection", "Audio Processing" and "Schedule".
QWidget* makeSettingsWindow();

} // namespace zelvor::ui
