#pragma once

#include "ui/view_models/menu_bar_panel_presentation.h"

#include <QMenu>

#include <map>

class QAction;

namespace zelvor::ui {

/// The tray's commands as a menu, for trays that show a menu and nothing else: a line saying
/// whether the application is live (and for how long), "Start/Stop Broadcasting", the microphone
/// switch, "Show Main Window" and "Quit". Titles, check marks and enable rules follow the
/// controller as the panel's do; a menu exported to the desktop's tray is kept up to date, not
/// only when it opens.
///
/// Thread: main. The view model outlives the menu.
class TrayMenu final : public QMenu
{
    Q_OBJECT
public:
    explicit TrayMenu(MenuBarPanelViewModel& model, QWidget* parent = nullptr);

    /// The item of `command`.
    QAction* action(TrayMenuCommand command) const;

private:
    void refresh();

    MenuBarPanelViewModel& m_model;
    std::map<TrayMenuCommand, QAction*> m_actions;
};

} // namespace zelvor::ui
