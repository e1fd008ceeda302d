#include "ui/shell/broadcaster_application.h"

#include "ui/kit/theme.h"

#include <QAction>
#include <QPalette>
#include <QScopedValueRollback>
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

/// The Inactive selection colours of `palette`: fill, text.
std::pair<QColor, QColor> inactiveSelection(const QPalette& palette)
{
    return {palette.color(QPalette::Inactive, QPalette::Highlight),
            palette.color(QPalette::Inactive, QPalette::HighlightedText)};
}

/// The bits of a palette's resolve mask that mark its Inactive selection colours as set.
QPalette::ResolveMask inactiveSelectionBits()
{
    QPalette probe;
    probe.setResolveMask(0);
    const auto [fill, text] = inactiveSelection(probe);
    probe.setColor(QPalette::Inactive, QPalette::Highlight, fill);
    probe.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
    return probe.resolveMask();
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
    keepSelectionsReadable();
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
    if (event->type() == QEvent::ApplicationPaletteChange) {
        keepSelectionsReadable();
    }
    return QApplication::event(event);
}

void BroadcasterApplication::keepSelectionsReadable()
{
    // Setting the palette here sends the change again, synchronously.
    if (m_settingPalette) {
        return;
    }
    const QScopedValueRollback setting(m_settingPalette, true);
    QPalette current = palette();
    if (m_putSelection == inactiveSelection(current)) {
        // The colours put in for an earlier palette (a new desktop theme keeps the colours set
        // on the application's palette): the palette's own come back first.
        current.setResolveMask(current.resolveMask() & ~inactiveSelectionBits());
        setPalette(current);
        current = palette();
        m_putSelection.reset();
    }
    if (const QPalette readable = Theme::readableSelection(current); readable != current) {
        setPalette(readable);
        m_putSelection = inactiveSelection(readable);
    }
}

} // namespace zelvor::ui
