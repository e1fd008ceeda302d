#pragma once

#include <QApplication>
#include <QColor>
#include <QList>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

class QAction;
class QWindow;

namespace zelvor::ui {

/// The application object: it hands every way of quitting that does not come through the
/// application's own menus to the application's quit, instead of Qt's.
///
/// - The quit event (a session manager's "die" at logout, QCoreApplication::quit()): Qt would ask
///   every window to close and drop the quit at the first window that refuses, such as a sheet
///   the user must answer.
/// - Ctrl+Q in any window, sheet or dialog of the application: the main window's menu has its own
///   Quit with that key; every other window gets the application's, the first time it takes the
///   keyboard focus, so the key works even while a window-modal sheet blocks the window behind.
///
/// Until a quit is set, both go to Qt as before.
///
/// The other command keys of the main window's menus (Ctrl+B, Ctrl+, and the rest) act from every
/// window of the application in the same way: each window that takes the focus gets the menus'
/// own actions, so each key keeps its one action, enabled and titled as the menu shows it. A
/// window that holds an action of its own with one of the keys keeps its own for that key.
///
/// Every list's selection reads also while the list does not have the keyboard: the application's
/// palette gets readable Inactive selection colours (Theme::readableSelection()) at the start and
/// again whenever the palette changes (set by anyone, or by a new desktop theme); colours put in
/// for an earlier palette first give way to the new palette's own.
///
/// Thread: main.
class BroadcasterApplication final : public QApplication
{
    Q_OBJECT

public:
    BroadcasterApplication(int& argc, char** argv);
    ~BroadcasterApplication() override;

    BroadcasterApplication(const BroadcasterApplication&) = delete;
    BroadcasterApplication& operator=(const BroadcasterApplication&) = delete;

    /// What quits the application from now on; empty gives the quit back to Qt.
    void setQuit(std::function<void()> quit);

    /// The action of the key, as the windows hold it.
    QAction* quitAction() const { return m_quitAction; }

    /// Actions whose keys act from every window of the application from now on (see above).
    void shareCommandKeys(const QList<QAction*>& actions);

    /// Takes the quit event and follows palette changes (see above); every other event, and the
    /// palette changes too, go to QApplication.
    bool event(QEvent* event) override;

private:
    void giveKeysTo(QWindow* focused);
    void keepSelectionsReadable();

    std::function<void()> m_quit;
    QAction* m_quitAction;
    /// The quit action, then the shared ones; a shared action goes when its owner deletes it.
    QList<QPointer<QAction>> m_keyActions;
    /// The Inactive selection colours (fill, text) put in last, if any.
    std::optional<std::pair<QColor, QColor>> m_putSelection;
    /// Set while the application's palette is being set from here.
    bool m_settingPalette = false;
};

} // namespace zelvor::ui
