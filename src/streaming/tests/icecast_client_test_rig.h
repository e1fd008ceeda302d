#pragma once

// The rig the Icecast client's tests share: a scripted server on loopback, a client on the test's
// thread with its timers on a manual clock, the states it reports, and a capture of the log.

#include "common/audio_frames.h"
#include "model/connection_status.h"
#include "streaming/icecast_client.h"
#include "streaming/send_pacer.h"
#include "support/event_loop.h"
#include "support/joined_thread.h"
#include "support/manual_clock.h"
#include "support/scripted_tcp_server.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

namespace zelvor::model {

inline std::ostream& operator<<(std::ostream& out, const ConnectionStatus& state)
{
    switch (state.kind) {
    case ConnectionStatus::Kind::reconnecting:
        return out << "reconnecting(" << state.attempt << ", " << state.maxAttempts << ", "
                   << state.retryInterval << ")";
    case ConnectionStatus::Kind::error:
        return out << "error(\"" << state.message.toStdString() << "\")";
    case ConnectionStatus::Kind::disconnected:
        return out << "disconnected";
    case ConnectionStatus::Kind::connecting:
        return out << "connecting";
    case ConnectionStatus::Kind::connected:
        return out << "connected";
    }
    return out;
}

} // namespace zelvor::model

namespace zelvor::streaming {

using State = model::ConnectionStatus;

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Script = test::ScriptedTcpServer::Script;
using Then = Script::Then;

inline constexpr auto kWait = 10s; // only keeps a broken test from hanging

inline const QByteArray kAccepted = "HTTP/1.0 200 OK\r\n\r\n";
inline const QByteArray kUnauthorized = "HTTP/1.0 401 Authentication Required\r\n"
                                        "Server: Icecast 2.4.4\r\n"
                                        "Connection: Close\r\n"
                                        "Content-Type: text/plain; charset=utf-8\r\n"
                                        "WWW-Authenticate: Basic realm=\"Icecast2 Server\"\r\n"
                                        "\r\n"
                                        "You need to authenticate\r\n";
inline const QByteArray kMountInUse = "HTTP/1.0 403 Forbidden\r\n"
                                      "Server: Icecast 2.4.4\r\n"
                                      "Connection: Close\r\n"
                                      "Content-Type: text/plain; charset=utf-8\r\n"
                                      "\r\n"
                                      "Mountpoint in use";

inline State connecting()
{
    return State::connecting();
}
inline State connected()
{
    return State::connected();
}
inline State error(const QString& message)
{
    return State::error(message);
}
inline State reconnecting(int attempt, double delay)
{
    return State::reconnecting(attempt, kMaxReconnectAttempts, delay);
}

/// A destination on the scripted server at that port.
inline model::StreamConfig streamConfig(quint16 port)
{
    model::StreamConfig config;
    config.serverURL = u"127.0.0.1"_s;
    config.port = port;
    config.mountpoint = u"/live"_s;
    config.username = u"source"_s;
    config.streamKey = u"hackme"_s;
    return config;
}

/// A scripted server, a client on this thread with its timers on a manual clock, and every state
/// and byte count the client reports.
struct Rig
{
    explicit Rig(IcecastTiming timing = {}, int serverReceiveBuffer = 0)
        : client(clock, IcecastClientOptions{timing, {}, nullptr, {}})
    {
        EXPECT_TRUE(server.listen(serverReceiveBuffer));
        client.setOnStateChange([this](const State& state) { states.push_back(state); });
        client.setOnBytesTaken([this](std::int64_t bytes) {
            EXPECT_GT(bytes, 0);
            bytesTaken += bytes;
        });
    }

    model::StreamConfig config() const { return streamConfig(server.port()); }

    static bool waitFor(const std::function<bool()>& done)
    {
        return test::processEventsUntil(done, kWait);
    }
    bool waitForStates(std::size_t count) const
    {
        return waitFor([&] { return states.size() >= count; });
    }
    bool waitForState(const State& state) const
    {
        return waitFor([&] { return !states.empty() && states.back() == state; });
    }
    bool waitForConnections(int count) const
    {
        return waitFor([&] { return server.connectionCount() >= count; });
    }
    /// Waits until the connection has received a whole request head, and answers its size.
    qsizetype waitForRequest(int connection) const
    {
        waitFor([&] {
            return server.connectionCount() > connection &&
                   server.received(connection).contains("\r\n\r\n");
        });
        const qsizetype end = server.received(connection).indexOf("\r\n\r\n");
        return end < 0 ? -1 : end + 4;
    }
    /// Moves the manual clock and delivers what that made due.
    void advance(std::chrono::steady_clock::duration duration)
    {
        clock.advance(duration);
        test::processPendingEvents();
    }
    State last() const { return states.empty() ? State{} : states.back(); }

    test::ManualClock clock;
    test::ScriptedTcpServer server;
    IcecastClient client;
    std::vector<State> states;
    std::int64_t bytesTaken = 0;
};

/// Bytes the client's connection has handed to the kernel that the peer has not acknowledged yet.
inline int unacknowledgedBytes(const IcecastClient& client)
{
    const auto sockets = client.findChildren<QTcpSocket*>();
    int bytes = 0;
    for (const QTcpSocket* socket : sockets) {
        int queued = 0;
        if (::ioctl(static_cast<int>(socket->socketDescriptor()), SIOCOUTQ, &queued) == 0) {
            bytes += queued;
        }
    }
    return bytes;
}

/// Every message logged while it exists, as "category: text", from any thread.
class LogCapture
{
public:
    LogCapture()
    {
        const std::lock_guard lock(s_mutex);
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::record);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        const std::lock_guard lock(s_mutex);
        s_current = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        const std::lock_guard lock(s_mutex);
        return m_lines;
    }
    /// The lines of the client's category that contain text.
    QStringList clientLines(const QString& text) const
    {
        return lines().filter(u"IcecastClient: "_s).filter(text);
    }

private:
    static void record(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        const std::lock_guard lock(s_mutex);
        if (s_current) {
            s_current->m_lines.append(QString::fromUtf8(context.category ? context.category : "") +
                                      u": "_s + message);
        }
    }

    static inline std::mutex s_mutex;
    static inline LogCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

} // namespace zelvor::streaming
