#include "ui/shell/broadcaster_application.h"

#include "ui/kit/theme.h"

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

/// Whether `window` has `shared` already, or an action of its own with one of `shared`'s keys: a
/// second one would make the key ambiguous, and neither would run.
bool holdsKeyOf(const QWidget& window, const QAction* shared)
{
    QList<QAction*> held = window.findChildren<QAction*>();
    held += window.actions();
    return std::any_of(held.begin(), held.end(), [shared](const QAction* action) {
        if (action == shared) {
            return true;
        }
        const QList<QKeySequence> keys = action->shortcuts();
        return std::any_of(keys.begin(), keys.end(), [shared](const QKeySequence& key) {
            return shared->shortcuts().contains(key);
        });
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
    m_keyActions.append(m_quitAction);
    // Every list's selection reads also while the list does not have the keyboard.
    if (const QPalette readable = Theme::readableSelection(palette()); readable != palette()) {
        setPalette(readable);
    }
    connect(this, &QGuiApplication::focusWindowChanged, this, &BroadcasterApplication::giveKeysTo);
}

BroadcasterApplication::~BroadcasterApplication() = default;

void BroadcasterApplication::setQuit(std::function<void()> quit)
{
    m_quit = std::move(quit);
    m_quitAction->setEnabled(static_cast<bool>(m_quit));
    giveKeysTo(focusWindow());
}

void BroadcasterApplication::shareCommandKeys(const QList<QAction*>& actions)
{
    for (QAction* action : actions) {
        if (!action->shortcuts().isEmpty() && !m_keyActions.contains(action)) {
            m_keyActions.append(action);
        }
    }
    giveKeysTo(focusWindow());
}

void BroadcasterApplication::giveKeysTo(QWindow* focused)
{
    QWidget* window = widgetOf(focused);
    // A menu or a list's popup would show the actions as its entries; the window it opened from
    // has the keys.
    if (window == nullptr || window->windowType() == Qt::Popup) {
        return;
    }
    m_keyActions.removeAll(nullptr);
    for (QAction* action : std::as_const(m_keyActions)) {
        if (!holdsKeyOf(*window, action)) {
            window->addAction(action);
        }
    }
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
