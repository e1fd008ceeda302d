#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

namespace zelvor::test {

/// An icecast2 server of one test's own, for tests that stop or restart the server under a client:
/// its own folder (configuration, logs), its own random passwords, and a free port on 127.0.0.1
/// that it keeps across restarts, so that a client configured once finds it again. The shared
/// server that scripts/test.sh starts must never be stopped; use this one instead.
///
/// As root, icecast2 refuses to run unless told to change to its own user (icecast2:icecast), and
/// that user must be able to write the log folder; both are arranged here.
///
/// Thread: the thread that made it (it owns a QProcess). Every wait is bounded.
class PrivateIcecast
{
public:
    /// binary: the icecast2 program (ZELVOR_TEST_ICECAST_BIN).
    explicit PrivateIcecast(QString binary);
    /// Stops the server (SIGTERM, then SIGKILL if it lingers) and removes its folder.
    ~PrivateIcecast();

    PrivateIcecast(const PrivateIcecast&) = delete;
    PrivateIcecast& operator=(const PrivateIcecast&) = delete;

    /// The server also listens on `address` (an address of this network namespace's, at the same
    /// port), for clients beyond the loopback. Before start().
    void alsoListenOn(QString address) { m_alsoListenOn = std::move(address); }
    /// Starts the server and waits until it answers HTTP. The first start picks a free port (and
    /// tries another if a different program takes it meanwhile); later starts use the same port.
    /// False, with errorText() saying why, when it does not come up.
    bool start(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    /// Sends SIGTERM and waits until the process has exited (icecast2 takes a few seconds).
    bool terminate(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    bool isRunning() const;
    /// One HTTP request to the server's status page gets this server's reply (not that of another
    /// program on its port).
    bool answers() const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    std::uint16_t port() const { return m_port; }
    /// Secrets of this server: never print them.
    QString sourcePassword() const { return m_sourcePassword; }
    QString adminUser() const { return QStringLiteral("admin"); }
    QString adminPassword() const { return m_adminPassword; }

    /// Why the last start or stop failed, with the end of the server's logs.
    QString errorText() const { return m_error; }

private:
    bool prepareFolder();
    bool writeConfiguration();
    bool startOnce(std::chrono::milliseconds deadline);
    bool launch(std::chrono::milliseconds deadline);
    QString logTail() const;

    QString m_binary;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QProcess> m_process;
    std::uint16_t m_port = 0;
    QString m_sourcePassword;
    QString m_adminPassword;
    QString m_location; // in the status page: tells this server from another on the same port
    QString m_error;
    QString m_alsoListenOn;
};

} // namespace zelvor::test
