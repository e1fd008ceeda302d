/*
 * Turns quit events sent to the application object into a callback.
 */
#include "ui/shell/quit_event_route.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

namespace zelvor::ui {

QuitEventRoute::QuitEventRoute(std::function<void()> quit, QObject* parent)
    : QObject(parent), m_quit(std::move(quit))
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool QuitEventRoute::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application sees other objects' events too, so the receiver is checked.
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance()) {
        return false;
    }
    m_quit();
    return true;
}

} // namespace zelvor::ui
