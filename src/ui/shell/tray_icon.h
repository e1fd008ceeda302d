#pragma once

#include <QIcon>
#include <QObject>

#include <memory>

class QSystemTrayIcon;

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

/// The application's icon in the desktop's tray, where the desktop has one: an antenna while a
/// broadcast is live and a struck-through antenna while it is not, following every start and stop
/// whoever makes it (a window, the tray, the control API, the schedule). Clicking it opens the main
/// window.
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
    /// Shown while `visible` and the desktop has a tray.
    void setVisible(bool visible);
    bool isVisible() const;
    /// The icon for a broadcast that is live or not.
    static QIcon icon(bool isStreaming);

Q_SIGNALS:
    void openMainWindowRequested();

private:
    void update();

    broadcast::BroadcasterState& m_state;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace zelvor::ui
