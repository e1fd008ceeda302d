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
/// appeared once); a broadcast that ends while the application has nothing on the screen and no
/// tray icon either shows its summary over the main window, or ends the application as closing
/// the last window would have, so that the application never lingers invisibly; a switch of the
/// user session during a broadcast is told to the user, and the broadcast goes on.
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

    /// What follows the end of a broadcast, seen when the broadcast has ended.
    enum class BroadcastEndAction
    {
        /// Something keeps the application reachable, or the broadcast goes on: nothing to do.
        none,
        /// Nothing is on the screen: the main window comes back, with the summary over it.
        showMainWindow,
        /// Nothing is on the screen and nothing is to be shown: the application ends.
        quit,
    };
    /// After a broadcast ended: `windowShown` says whether any window of the application is on
    /// the screen.
    BroadcastEndAction afterBroadcastEnded(bool trayAvailable, bool windowShown) const;

    /// The stored tray switch; absent counts as on.
    bool menuBarInserted() const;

    /// The rule itself.
    static bool lastWindowEndsApplication(bool hasModel,
                                          bool menuBarInserted,
                                          bool trayAvailable,
                                          bool isStreaming);

    /// What the end of a broadcast leads to, from what is known then.
    struct BroadcastEnd
    {
        bool hasModel = false;
        bool menuBarInserted = true;
        bool trayAvailable = false;
        /// A new broadcast may already have started when the end is looked at.
        bool isStreaming = false;
        bool windowShown = false;
        /// The controller holds a summary that waits to be shown.
        bool summaryWaiting = false;
    };
    /// The rule itself: with a window on the screen nothing changes; without one, the last
    /// window's rule decides whether anything keeps the application, and when nothing does, a
    /// summary that waits brings the main window back, else the application ends.
    static BroadcastEndAction broadcastEndAction(const BroadcastEnd& end);

private:
    common::SettingsStore& m_settings;
    QPointer<broadcast::BroadcasterState> m_state;
};

} // namespace zelvor::desktop
