#include "ui/shell/window_registry.h"

namespace zelvor::ui {

WindowRegistry::~WindowRegistry()
{
    for (auto& [identifier, entry] : m_windows) {
        delete entry.window.data();
    }
}

void WindowRegistry::add(const QString& identifier, Factory make)
{
    m_windows[identifier].make = std::move(make);
}

QWidget* WindowRegistry::show(const QString& identifier)
{
    const auto found = m_windows.find(identifier);
    if (found == m_windows.end()) {
        return nullptr;
    }
    Entry& entry = found->second;
    if (!entry.window) {
        entry.window = entry.make();
    }
    QWidget& window = *entry.window;
    // A window shown before and closed since comes back where it was. It had its place from the
    // window manager, which places a window anew each time it is shown unless the window names
    // its own position. One closed maximised or full screen names its normal place and size: the
    // window manager keeps what a window asks for as it appears as the size to restore it to, and
    // the screen's size would leave the user no other.
    if (entry.shownBefore && window.isHidden()) {
        if ((window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0) {
            window.setGeometry(window.normalGeometry());
        } else {
            window.move(window.pos());
        }
    }
    // A minimised window is brought back too: showing and raising it alone leaves it minimised
    // (and unmapped), which on a desktop without a task bar leaves no way back to it. Whether it
    // was maximised or full-screen stays as it was.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
    entry.shownBefore = true;
    return entry.window;
}

QWidget* WindowRegistry::find(const QString& identifier) const
{
    const auto found = m_windows.find(identifier);
    return found == m_windows.end() ? nullptr : found->second.window.data();
}

} // namespace zelvor::ui
