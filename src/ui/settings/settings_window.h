#pragma once

#include <QWidget>

class QTabWidget;

namespace zelvor::ui {

/// The settings window: its tabs "Connection", "Audio Processing" and "Schedule", each page
/// scrolling when the window is smaller than the page.
///
/// Thread: main.
class SettingsWindow final : public QWidget
{
    Q_OBJECT
public:
    /// The window takes the pages over.
    SettingsWindow(QWidget* connection,
                   QWidget* audioProcessing,
                   QWidget* schedule,
                   QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }

private:
    QTabWidget* m_tabs = nullptr;
};

} // namespace zelvor::ui
