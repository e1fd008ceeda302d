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
    entry.window->show();
    entry.window->raise();
    entry.window->activateWindow();
    return entry.window;
}

QWidget* WindowRegistry::find(const QString& identifier) const
{
    const auto found = m_windows.find(identifier);
    return found == m_windows.end() ? nullptr : found->second.window.data();
}

} // namespace zelvor::ui
