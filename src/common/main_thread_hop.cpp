/*
 * Carries a function to the main thread as a queued call on the application object, together with
 * a weak reference to the hop's token, which is checked only at delivery.
 */
#include "common/main_thread_hop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cassert>

namespace zelvor::common {

namespace {

[[maybe_unused]] bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, so the assertions let
    // the hop pass.
    return app == nullptr || QThread::currentThread() == app->thread();
}

} // namespace

bool MainThreadHop::Handle::post(std::function<void()> fn) const
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!fn || app == nullptr) {
        return false;
    }
    // Runs on the main thread, where the hop is destroyed: the token cannot expire under us.
    return QMetaObject::invokeMethod(
        app,
        [alive = m_alive, fn = std::move(fn)] {
            if (!alive.expired()) {
                fn();
            }
        },
        Qt::QueuedConnection);
}

// The token's value is never read; only its lifetime counts.
MainThreadHop::MainThreadHop() : m_alive(std::make_shared<const char>('\0'))
{
    assert(onMainThread());
}

MainThreadHop::~MainThreadHop()
{
    assert(onMainThread());
}

MainThreadHop::Handle MainThreadHop::handle() const
{
    return Handle(m_alive);
}

} // namespace zelvor::common
