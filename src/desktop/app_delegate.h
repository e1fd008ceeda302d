#pragma once

#include "broadcast/broadcaster_state.h"

#include <QObject>
#include <QPointer>

namespace zelvor::common {
class SettingsStore;
} // namespace zelvor::common

namespace zelvor::desktop {

/// The application's rules at the turning points of the process: a live broadcast is stopped
/// before the process ends; closing the last window ends the application only when nothing keeps
/// it (no tray icon to come back through, no live broadcast, and only after the main window has
/// appeared once); a switch of the user session during a broadcast is told to the user, and the
/// broadcast goes on.
///
/// Thread: main.
class AppDelegate final : public QObject
{
    Q_OBJECT

public:
    /// The settings key of the tray icon's switch; absent counts as on.
    static constexpr char kMenuBarInsertedKey[] = "menuBarInserted";

    explicit AppDelegate(common::SettingsStore& settings, QObject* parent = nullptr);

    /// Handed over each time the main window is shown; until then the rules see no model.
    void setBroadcasterState(broadcast::BroadcasterState* state);
    broadcast::BroadcasterState* broadcasterState() const { return m_state.data(); }

    /// The process is about to end: a live broadcast is stopped (its last audio delivered, its
    /// summary made) first.
    void applicationWillTerminate();
    /// Whether closing the last window ends the application. Without a tray to come back through
    /// the tray switch counts as off, so the application never lingers invisibly.
    bool shouldTerminateAfterLastWindowClosed(bool trayAvailable) const;
    /// The user's session went to the background (another user, a locked seat): during a
    /// broadcast the user is warned on a later turn of the event loop.
    void sessionDidResignActive();
    /// The session came back: nothing to do.
    void sessionDidBecomeActive() {}

    /// The stored tray switch; absent counts as on.
    bool menuBarInserted() const;

    /// The rule itself.
    static bool lastWindowEndsApplication(bool hasModel,
                                          bool menuBarInserted,
                                          bool trayAvailable,
                                          bool isStreaming);

private:
    common::SettingsStore& m_settings;
    QPointer<broadcast::BroadcasterState> m_state;
};

} // namespace zelvor::desktop
