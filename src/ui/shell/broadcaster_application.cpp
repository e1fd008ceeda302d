#include "ui/shell/broadcaster_application.h"

#include <QAction>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace zelvor::ui {

namespace {

const QKeySequence& quitKey()
{
    static const QKeySequence key(Qt::CTRL | Qt::Key_Q);
    return key;
}

/// The widget of a window of the application.
QWidget* widgetOf(const QWindow* window)
{
    if (window == nullptr) {
        return nullptr;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto found = std::find_if(windows.begin(), windows.end(), [window](QWidget* widget) {
        return widget->windowHandle() == window;
    });
    return found != windows.end() ? *found : nullptr;
}

/// Whether `window` holds an action of its own with the key: a second one would make the key
/// ambiguous, and neither would run.
bool hasOwnQuitKey(const QWidget& window, const QAction* ours)
{
    const QList<QAction*> actions = window.findChildren<QAction*>();
    return std::any_of(actions.begin(), actions.end(), [ours](const QAction* action) {
        return action != ours && action->shortcuts().contains(quitKey());
    });
}

} // namespace

BroadcasterApplication::BroadcasterApplication(int& argc, char** argv)
    : QApplication(argc, argv), m_quitAction(new QAction(this))
{
    m_quitAction->setShortcut(quitKey());
    m_quitAction->setShortcutContext(Qt::WindowShortcut);
    m_quitAction->setEnabled(false);
    connect(m_quitAction, &QAction::triggered, this, [this] {
        if (m_quit) {
            m_quit();
        }
    });
    connect(
        this, &QGuiApplication::focusWindowChanged, this, &BroadcasterApplication::giveQuitKeyTo);
}

BroadcasterApplication::~BroadcasterApplication() = default;

void BroadcasterApplication::setQuit(std::function<void()> quit)
{
    m_quit = std::move(quit);
    m_quitAction->setEnabled(static_cast<bool>(m_quit));
    giveQuitKeyTo(focusWindow());
}

void BroadcasterApplication::giveQuitKeyTo(QWindow* focused)
{
    QWidget* window = widgetOf(focused);
    // A menu or a list's popup would show the action as one of its entries; the window it
    // opened from has the key.
    if (window == nullptr || window->windowType() == Qt::Popup ||
        window->actions().contains(m_quitAction) || hasOwnQuitKey(*window, m_quitAction)) {
        return;
    }
    window->addAction(m_quitAction);
}

bool BroadcasterApplication::event(QEvent* event)
{
    if (event->type() == QEvent::Quit && m_quit) {
        m_quit();
        return true;
    }
    return QApplication::event(event);
}

} // namespace zelvor::ui
