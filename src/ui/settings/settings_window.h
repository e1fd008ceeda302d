#pragma once

#include <QSize>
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
    /// The window opens wide enough for the widest page and tall enough for most of the first,
    /// where the screen has the room.
    static constexpr QSize kOpeningSize{520, 720};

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
