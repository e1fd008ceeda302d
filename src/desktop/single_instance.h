#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace zelvor::desktop {

/// Keeps one running application per user: the first launch claims a local socket, and every
/// later launch hands its message (the address the desktop opened it with, or a plain request to
/// come forward) to that one over the socket and exits.
///
/// The socket sits in a folder that only the user may enter: $XDG_RUNTIME_DIR, or without it a
/// folder of the user's own in the temporary folder. A folder owned by someone else or open to
/// others is never used, since whoever can reach the socket could read a forwarded sign-in
/// redirect or inject one; the application then runs on its own. A socket file that a crashed
/// instance left behind (nothing answers on it) is removed and claimed. A lock file beside it
/// keeps two launches at the same moment from both claiming it.
///
/// On the socket each connection carries one message: its length (4 bytes, big-endian, at most
/// kMaxMessageBytes) and that many bytes of UTF-8, either "activate" or "open " followed by the
/// address. The running instance answers "ok" and closes. A message that is too long, not UTF-8
/// or of neither form, or that does not arrive within kConnectionDeadline, is dropped without an
/// answer. The text carried is not judged here: whoever receives an address validates it (any
/// program of the user can launch the application with any argument).
///
/// Thread: main. start() blocks, for a few seconds at the most (kForwardTimeout bounds each of
/// its waits, twice that the wait for the lock); it runs before the event loop does. The signals
/// are emitted from the event loop.
class SingleInstance final : public QObject
{
    Q_OBJECT

public:
    /// What start() found, and with it whether the launching process goes on.
    enum class Outcome
    {
        /// This process is the one instance and listens: it goes on.
        primary,
        /// The running instance took the message: this process exits.
        forwarded,
        /// An instance runs but did not take the message in time: this process tells the user
        /// (kUnansweredText) and exits with a failure; it would be a second instance beside one
        /// that may still wake up.
        unanswered,
        /// No private place for the socket, or it could not be claimed: this process goes on
        /// without hearing from later launches.
        standalone,
    };

    /// What a launch that got no answer from the running instance tells the user.
    static constexpr char16_t kUnansweredText[] =
        u"Zelvor Broadcaster is already running but did not respond. Wait a moment and open it "
        u"again, or quit the running copy first.";

    static constexpr qsizetype kMaxMessageBytes = 16384;
    static constexpr std::chrono::milliseconds kForwardTimeout{2000};
    static constexpr std::chrono::milliseconds kConnectionDeadline{5000};

    /// The socket in `folder` (tests pass a folder of their own; the application passes
    /// defaultFolder()).
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// $XDG_RUNTIME_DIR when set, else "zelvor-broadcaster-<user id>" in the temporary folder
    /// (made by start() when missing).
    static QString defaultFolder();

    /// Claims the socket, or hands `url` (empty: a request to come forward) to the instance
    /// that holds it. Called once.
    Outcome start(const QString& url);

    /// Where the socket is (whether or not claimed).
    QString socketPath() const;

    /// Whether the process goes on after start() gave `outcome`.
    static bool continues(Outcome outcome)
    {
        return outcome == Outcome::primary || outcome == Outcome::standalone;
    }

Q_SIGNALS:
    /// A later launch without an address: the window should come forward.
    void activationRequested();
    /// A later launch with an address, as received (still to be validated).
    void urlReceived(const QString& url);

private:
    class Connection;

    Outcome claim();
    Outcome forward(QLocalSocket& socket, const QString& url);
    void acceptConnections();
    void deliver(const QString& text);

    QString m_folder;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace zelvor::desktop
