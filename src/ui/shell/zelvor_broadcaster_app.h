#pragma once

#include "desktop/app_delegate.h"
#include "ui/shell/window_registry.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QWidget;

namespace zelvor::account {
class AuthManager;
} // namespace zelvor::account

namespace zelvor::common {
class JobPool;
} // namespace zelvor::common

namespace zelvor::desktop {
class DesktopServices;
class QuitWait;
class SystemServices;
class TokenRefresher;
class UpdateChecker;
class UrlOpener;
} // namespace zelvor::desktop

namespace zelvor::ui {

class RecordingMark;
class SpectrumSwitch;
class TrayIcon;
class UpdateSheetPresenter;

/// The application: it makes the objects every window shares, in this order: the delegate (the
/// lifecycle rules), the one controller (whose control API answers from then on, before any
/// window), the hosted service's sign-in manager (signed out until the main window restores it,
/// and restored again whenever the keyring answers; nothing waits for the keyring),
/// the first-run flag and the update checker (which looks for a new version 2 seconds after the
/// main window is shown, or at once when the window closes sooner); it keeps the access token fresh
/// for as long as it runs, opens each window once by its identifier, shows the tray icon where the
/// desktop has a tray, hands the sign-in's callback address from a second launch to the sign-in,
/// and quits so that a live broadcast ends cleanly on its servers.
///
/// Thread: main.
class ZelvorBroadcasterApp final : public QObject
{
    Q_OBJECT

public:
    static constexpr char kHasCompletedOnboardingKey[] = "hasCompletedOnboarding";
    /// What a second launch without an address sends: bring the window to the front.
    static constexpr char kActivateMessage[] = "activate";

    /// `services` outlives the application object.
    explicit ZelvorBroadcasterApp(desktop::SystemServices& services, QObject* parent = nullptr);
    ~ZelvorBroadcasterApp() override;

    ZelvorBroadcasterApp(const ZelvorBroadcasterApp&) = delete;
    ZelvorBroadcasterApp& operator=(const ZelvorBroadcasterApp&) = delete;

    /// Opens (or brings to the front) the main window.
    void showMainWindow();
    /// A message from a second launch: a sign-in callback address goes to the sign-in, anything
    /// else only brings the main window to the front.
    void handleLaunchMessage(const QString& message);
    /// Ends the application: first no broadcast can start any more (the controller's
    /// closeForQuit()); then a live broadcast is stopped and its last bytes are given a
    /// bounded while to reach the servers; meanwhile, the keyring a shorter one to take what is
    /// still on its way to it (desktop::QuitWait). Then the process ends, whatever window, sheet
    /// or wizard is open; a quit asked for while one is under way changes nothing.
    void quit();

    broadcast::BroadcasterState& state() { return *m_state; }
    desktop::AppDelegate& delegate() { return m_delegate; }
    account::AuthManager& authManager() { return *m_auth; }
    WindowRegistry& windows() { return m_windows; }
    desktop::UpdateChecker& updateChecker() { return *m_updateChecker; }
    /// The first-run wizard is due (decided once, at start-up).
    bool showOnboarding() const { return m_showOnboarding; }

private:
    QWidget* makeSettingsWindow();
    void onMainWindowShown();
    /// The sign-in state and the access token as the stored items give them now: when the main
    /// window is shown, and again whenever the keyring has answered for more of them.
    void restoreSignIn();
    void onMainWindowClosed();
    void onLastWindowClosed();
    /// The end of quit(): hides every window and ends the event loop.
    void endEventLoop();
    /// A broadcast that ends while nothing of the application is on the screen and no tray icon
    /// is there to come back through brings the main window back with its summary, or ends the
    /// application.
    void onStreamingChanged();

    desktop::SystemServices& m_services;
    desktop::AppDelegate m_delegate;
    std::unique_ptr<broadcast::BroadcasterState> m_state;
    std::unique_ptr<account::AuthManager> m_auth;
    bool m_showOnboarding = false;
    /// The spectrum analyser's switch that every window shares.
    std::unique_ptr<SpectrumSwitch> m_spectrum;
    /// The files the recorder has open, which the recordings window marks.
    std::unique_ptr<RecordingMark> m_recordingMark;
    std::unique_ptr<desktop::TokenRefresher> m_tokens;
    std::unique_ptr<desktop::UrlOpener> m_urlOpener;
    /// Shows files and folders in the file manager.
    std::unique_ptr<desktop::DesktopServices> m_desktop;
    /// The windows' work off the main thread (recordings scans and exports); stopped at quit,
    /// and it outlives the windows that hand it work.
    std::unique_ptr<common::JobPool> m_jobs;
    std::unique_ptr<desktop::UpdateChecker> m_updateChecker;
    /// The update check 2 seconds after the main window is shown.
    QTimer m_updateCheckDelay;
    /// Presents the update sheet over the main window whenever an update is announced.
    std::unique_ptr<UpdateSheetPresenter> m_updateSheets;
    WindowRegistry m_windows;
    std::unique_ptr<TrayIcon> m_tray;
    /// Made by the first quit().
    std::unique_ptr<desktop::QuitWait> m_quitWait;
};

} // namespace zelvor::ui
