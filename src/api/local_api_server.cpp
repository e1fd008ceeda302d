/*
 * Runs the listener on a thread of its own and carries each routed request to the main thread and
 * its response back. Both crossings are queued calls, so neither thread waits for the other while
 * requests are served; only start() and stop() block until the listener has acted. The destructor
 * ends the server's thread before it drops the context of the queued route calls.
 */
#include "api/local_api_server.h"

#include "api/internal/api_listener.h"
#include "broadcast/broadcaster_state.h"
#include "common/clock.h"

namespace zelvor::api {

LocalAPIServer::LocalAPIServer(broadcast::BroadcasterState& state, Options options)
    : LocalAPIServer(state, options, LocalAPIRouter())
{}

LocalAPIServer::LocalAPIServer(broadcast::BroadcasterState& state,
                               Options options,
                               LocalAPIRouter router)
    : m_state(&state), m_router(std::move(router)),
      m_ownClock(options.clock ? nullptr : std::make_unique<common::SystemClock>()),
      m_mainContext(std::make_unique<QObject>())
{
    // A clock passed in the options is held by reference and must outlive the server.
    common::Clock& clock = options.clock ? *options.clock : *m_ownClock;
    const internal::ApiListener::Settings settings{
        options.port, options.connectionDeadline, options.restartDelay, options.maxConnections};
    m_listener = new internal::ApiListener(
        m_router,
        clock,
        settings,
        [this](std::uint64_t connection, const Route* route, const QJsonObject& body) {
            // Called on the server's thread, which ends before the context goes.
            QMetaObject::invokeMethod(
                m_mainContext.get(),
                [this, connection, route, body] { routeOnMainThread(connection, route, body); },
                Qt::QueuedConnection);
        });
    // Qt moves only an object without a parent to another thread, so the listener is not owned by
    // one and its deletion is arranged separately.
    m_listener->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_listener, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("localapi"));
}

LocalAPIServer::~LocalAPIServer()
{
    if (m_thread.isRunning()) {
        // Waiting for the thread ensures that the listener queues no further route call once the
        // context is reset below.
        m_thread.quit();
        m_thread.wait();
    } else {
        // A thread that never ran emits no finished signal, so the listener is deleted directly.
        delete m_listener;
    }
    // Route calls still queued to the main thread die with their context.
    m_mainContext.reset();
}

broadcast::ControlServerFactory LocalAPIServer::factory(Options options)
{
    return [options](broadcast::BroadcasterState& state) {
        return std::make_unique<LocalAPIServer>(state, options);
    };
}

void LocalAPIServer::start()
{
    if (!m_thread.isRunning()) {
        m_thread.start();
    }
    // The blocking call needs the thread's event loop to run it, hence the start above. Calling
    // this from the server's own thread would deadlock.
    QMetaObject::invokeMethod(
        m_listener, [listener = m_listener] { listener->listen(); }, Qt::BlockingQueuedConnection);
}

void LocalAPIServer::stop()
{
    // Without a running thread the blocking call below would never return.
    if (!m_thread.isRunning()) {
        return;
    }
    QMetaObject::invokeMethod(
        m_listener, [listener = m_listener] { listener->close(); }, Qt::BlockingQueuedConnection);
}

std::uint16_t LocalAPIServer::listeningPort() const
{
    return m_listener->port();
}

int LocalAPIServer::openConnections() const
{
    return m_listener->openConnections();
}

void LocalAPIServer::routeOnMainThread(std::uint64_t connection,
                                       const Route* route,
                                       const QJsonObject& body)
{
    // The weak pointer is read only now, on the main thread, so a controller destroyed while the
    // call was queued arrives as null and run() answers 503.
    const ApiResponse response = LocalAPIRouter::run(*route, m_state.data(), body);
    QMetaObject::invokeMethod(
        m_listener,
        [listener = m_listener, connection, response] { listener->answer(connection, response); },
        Qt::QueuedConnection);
}

} // namespace zelvor::api
