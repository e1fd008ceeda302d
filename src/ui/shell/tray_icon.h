#pragma once

#include <QIcon>
#include <QObject>

#include <memory>

class QSystemTrayIcon;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class MenuBarPanelViewModel;
class MenuBarView;
class TrayMenu;

/// The application's icon in the desktop's tray, where the desktop has one: an antenna while a
/// broadcast is live and a struck-through antenna while it is not, following every start and stop
/// whoever makes it (a window, the tray, the control API, the schedule).
///
/// Activating the icon (a click, or the tray's "activate") opens the tray's panel beside it, from
/// which the user watches and runs the broadcast with every window closed; activating it again,
/// or clicking elsewhere, closes the panel. The icon's menu (a right click, or whatever a tray that
/// only shows menus offers) holds the panel's commands. "Show Main Window" and "Quit" are the
/// application's to carry out (openMainWindowRequested, quitRequested).
///
/// Thread: main.
class TrayIcon final : public QObject
{
    Q_OBJECT

public:
    TrayIcon(broadcast::BroadcasterState& state, QObject* parent = nullptr);
    ~TrayIcon() override;

    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    /// Whether the desktop has a tray to show it in.
    static bool isAvailable();
    /// Shown while `visible` and the desktop has a tray; on X11 it also appears when a tray
    /// starts later, and comes back when the tray restarts.
    void setVisible(bool visible);
    /// Whether it is shown in a tray now.
    bool isVisible() const;
    /// The icon for a broadcast that is live or not.
    static QIcon icon(bool isStreaming);

    /// Opens the panel beside the icon, or closes it when it is open: what activating the icon
    /// does.
    void togglePanel();

    MenuBarView& panel() { return *m_panel; }
    TrayMenu& menu() { return *m_menu; }
    QSystemTrayIcon& systemTrayIcon() { return *m_icon; }

Q_SIGNALS:
    void openMainWindowRequested();
    void quitRequested();

private:
    void update();

    broadcast::BroadcasterState& m_state;
    std::unique_ptr<MenuBarPanelViewModel> m_model;
    std::unique_ptr<MenuBarView> m_panel;
    std::unique_ptr<TrayMenu> m_menu;
    // Last, so that it goes first: it refers to the menu.
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace zelvor::ui
