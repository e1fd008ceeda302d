#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>

namespace zelvor::ui {

/// The application's windows by identifier ("main", "recordings", "settings", "help"): each is
/// made the first time it is asked for, kept when it is closed, and brought to the front each time
/// it is asked for again, so there is never a second copy of one. A window asked for again comes
/// back as the user left it: out of the minimised state, and where it stood before it was closed.
///
/// Thread: main.
class WindowRegistry final
{
public:
    using Factory = std::function<QWidget*()>;

    WindowRegistry() = default;
    ~WindowRegistry();

    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    /// How the window named `identifier` is made; the registry owns what it makes.
    void add(const QString& identifier, Factory make);
    /// Shows the window, made on first use, and brings it to the front, out of the minimised state
    /// and, when it was closed, at the place it had; null for an unknown identifier.
    QWidget* show(const QString& identifier);
    /// The window, when it has been made.
    QWidget* find(const QString& identifier) const;

private:
    struct Entry
    {
        Factory make;
        QPointer<QWidget> window;
        /// Shown by the registry before, so it has a place of its own to come back to.
        bool shownBefore = false;
    };
    std::map<QString, Entry> m_windows;
};

} // namespace zelvor::ui
