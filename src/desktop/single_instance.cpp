/*
 * Decides at launch whether this process becomes the listener for later launches or hands its
 * message to the one already listening. start() checks the folder, takes the lock and tries to
 * connect: a connection leads to forward(), a missing or dead socket to claim(). On the listening
 * side acceptConnections() wraps each socket in a Connection, which collects one message,
 * acknowledges it and queues deliver() to emit the matching signal. The launching side uses
 * blocking waits, while the listening side depends on the event loop.
 */
#include "desktop/single_instance.h"

#include "common/logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zelvor::desktop {

ZELVOR_LOGGING_CATEGORY(lcSingleInstance, "SingleInstance")

using namespace Qt::StringLiterals;

namespace {

constexpr char kSocketName[] = "zelvor-broadcaster.socket";
constexpr char kLockName[] = "zelvor-broadcaster.lock";
constexpr char kActivate[] = "activate";
constexpr char kOpenPrefix[] = "open ";
constexpr char kAcknowledgement[] = "ok";
constexpr qsizetype kHeaderBytes = 4;

/// Makes `folder` when missing and answers whether it is a real folder (no symbolic link) of
/// this user that nobody else may enter or list.
bool isPrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // An existing folder is no failure at this point; the checks below decide whether it will do.
    if (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        qCWarning(lcSingleInstance,
                  "Cannot make the folder %s: %s",
                  path.constData(),
                  std::strerror(errno));
        return false;
    }
    struct stat status = {};
    // lstat() looks at a symbolic link itself, not at its target, so a link fails the S_ISDIR test
    // below.
    if (::lstat(path.constData(), &status) != 0) {
        qCWarning(lcSingleInstance,
                  "Cannot examine the folder %s: %s",
                  path.constData(),
                  std::strerror(errno));
        return false;
    }
    // Mode 0700 passes; 0755 is refused even for a folder this user owns, because group and others
    // have bits set.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        qCWarning(lcSingleInstance,
                  "The folder %s is not a private folder of this user; later launches will start "
                  "instances of their own",
                  path.constData());
        return false;
    }
    return true;
}

QByteArray encodeMessage(const QString& url)
{
    QByteArray payload = url.isEmpty() ? QByteArray(kActivate) : kOpenPrefix + url.toUtf8();
    // The limit covers the prefix too: of 16384 bytes "open " takes 5, which leaves 16379 for the
    // address in UTF-8. A longer one is replaced as a whole, since a shortened address would be a
    // different one.
    if (payload.size() > SingleInstance::kMaxMessageBytes) {
        qCWarning(lcSingleInstance,
                  "The address given is too long to hand over; asking the running instance "
                  "to come forward instead");
        payload = kActivate;
    }
    // A request to come forward is 12 bytes on the socket: 00 00 00 08, then the eight letters of
    // "activate".
    QByteArray message(kHeaderBytes, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(payload.size()), message.data());
    return message + payload;
}

} // namespace

/// One connection of a later launch: reads its one message within the deadline, answers and
/// closes, or drops it.
class SingleInstance::Connection final : public QObject
{
public:
    Connection(QLocalSocket* socket, SingleInstance* owner)
        : QObject(owner), m_socket(socket), m_owner(owner)
    {
        // The socket arrives as a child of the server; from here on it is destroyed with this
        // connection.
        m_socket->setParent(this);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { drop("it did not arrive in time"); });
        connect(m_socket, &QLocalSocket::readyRead, this, &Connection::read);
        // Covers both ends: the close after the answer, and a launch that goes away halfway
        // through its message.
        connect(m_socket, &QLocalSocket::disconnected, this, &QObject::deleteLater);
        m_deadline.start(kConnectionDeadline);
        // Bytes may have come in before readyRead was connected, and no further signal would
        // announce them.
        read();
    }

private:
    // Runs again whenever bytes arrive and continues from what m_buffer holds, so a message may
    // come in any number of pieces.
    void read()
    {
        if (m_done) {
            return;
        }
        if (m_buffer.size() < kHeaderBytes) {
            m_buffer += m_socket->read(kHeaderBytes - m_buffer.size());
            if (m_buffer.size() < kHeaderBytes) {
                return;
            }
            m_length = qFromBigEndian<quint32>(m_buffer.constData());
            // Checked before any of the payload is read, which keeps m_buffer within 4 + 16384
            // bytes. Zero is refused because neither form of message is empty.
            if (m_length == 0 || m_length > kMaxMessageBytes) {
                drop("its length is out of bounds");
                return;
            }
        }
        // Asks only for what is missing: with a length of 8 and 3 payload bytes already in, the
        // buffer holds 7 and 4 + 8 - 7 = 5 are requested.
        m_buffer += m_socket->read(kHeaderBytes + m_length - m_buffer.size());
        if (m_buffer.size() < kHeaderBytes + m_length) {
            return;
        }
        // Stateless makes a character cut off at the end an error instead of something to be
        // continued. The decoding happens on conversion to QString, so hasError() means something
        // only after that line.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(QByteArrayView(m_buffer).sliced(kHeaderBytes));
        // "activate" must match in full, and "open " needs at least one character after it, so
        // deliver() never emits an empty address.
        if (decoder.hasError() || (text != QLatin1String(kActivate) &&
                                   (!text.startsWith(QLatin1String(kOpenPrefix)) ||
                                    text.size() == qsizetype(std::strlen(kOpenPrefix))))) {
            drop("it is malformed");
            return;
        }
        m_done = true;
        m_deadline.stop();
        // The answer says that the message was well formed, not that anyone has acted on it.
        // disconnectFromServer() still sends pending bytes before it closes, which abort() would
        // discard.
        m_socket->write(kAcknowledgement);
        m_socket->disconnectFromServer();
        // On a later turn of the event loop: a receiver may end the instance and with it this
        // connection, or the listening socket while it hands out connections.
        QMetaObject::invokeMethod(
            m_owner, [owner = m_owner, text] { owner->deliver(text); }, Qt::QueuedConnection);
    }

    // The launch sees the connection close without "ok" and ends as unanswered. Deletion is
    // deferred because this runs inside signals of the timer or the socket, or within the
    // constructor.
    void drop(const char* reason)
    {
        qCWarning(lcSingleInstance, "Dropped a message of a later launch: %s", reason);
        m_done = true;
        m_deadline.stop();
        m_socket->abort();
        deleteLater();
    }

    QLocalSocket* m_socket;
    SingleInstance* m_owner;
    QTimer m_deadline;
    QByteArray m_buffer;
    qsizetype m_length = 0; // of the message, once its header is in
    bool m_done = false;
};

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder))
{}

// Defined here because destroying m_server needs the complete QLocalServer, which the header only
// declares.
SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        return runtime;
    }
    // The user id keeps the folders of several users apart in a temporary folder they share.
    return QDir::tempPath() + u"/zelvor-broadcaster-"_s + QString::number(::getuid());
}

QString SingleInstance::socketPath() const
{
    return m_folder + u'/' + QLatin1String(kSocketName);
}

SingleInstance::Outcome SingleInstance::start(const QString& url)
{
    Q_ASSERT(!m_server);
    if (!isPrivateFolder(m_folder)) {
        return Outcome::standalone;
    }
    // Held from looking for a running instance to listening, so that of two launches at the same
    // moment one claims the socket and the other finds it. A lock left by a process that died is
    // taken over at once.
    QLockFile lock(m_folder + u'/' + QLatin1String(kLockName));
    // Waits up to 4 seconds, as the holder may itself spend 2 seconds trying to connect before it
    // claims or lets go.
    if (!lock.tryLock(2 * kForwardTimeout)) {
        qCWarning(lcSingleInstance,
                  "Another launch holds %s; running without hearing from later launches",
                  qUtf8Printable(lock.fileName()));
        return Outcome::standalone;
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(int(kForwardTimeout.count()))) {
        // The socket has an owner, so nothing is left to claim, and other launches need not wait
        // for this answer.
        lock.unlock();
        return forward(socket, url);
    }
    switch (socket.error()) {
    case QLocalSocket::ServerNotFoundError:
    case QLocalSocket::ConnectionRefusedError: // the socket of an instance that crashed
        return claim();
    // Any other error, a timeout for one, may mean a live but busy instance; claiming would remove
    // its socket from under it.
    default:
        qCWarning(lcSingleInstance,
                  "The running instance cannot be reached: %s",
                  qUtf8Printable(socket.errorString()));
        return Outcome::unanswered;
    }
}

SingleInstance::Outcome SingleInstance::claim()
{
    // listen() fails while an old socket file exists. Removing it relies on start() still holding
    // the lock and having found that nobody answers.
    QLocalServer::removeServer(socketPath());
    auto server = std::make_unique<QLocalServer>();
    // Must be set before listen(), which creates the socket with these access rights.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath())) {
        qCWarning(lcSingleInstance,
                  "Cannot listen on %s (%s); later launches will start instances of their own",
                  qUtf8Printable(socketPath()),
                  qUtf8Printable(server->errorString()));
        return Outcome::standalone;
    }
    m_server = std::move(server);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    qCInfo(lcSingleInstance, "Listening for later launches on %s", qUtf8Printable(socketPath()));
    return Outcome::primary;
}

SingleInstance::Outcome SingleInstance::forward(QLocalSocket& socket, const QString& url)
{
    // One deadline for the whole exchange: each wait below gets only the time that is left.
    const QDeadlineTimer deadline(kForwardTimeout);
    socket.write(encodeMessage(url));
    QByteArray answer;
    while (answer.size() < qsizetype(std::strlen(kAcknowledgement))) {
        // No event loop runs yet, so the bytes leave only through this explicit wait.
        if (socket.bytesToWrite() > 0) {
            socket.waitForBytesWritten(int(deadline.remainingTime()));
        }
        // Data that has already arrived is taken without waiting, since waitForReadyRead() waits
        // for new data. A timeout or a closed connection ends the loop with an incomplete answer.
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            break;
        }
        answer += socket.readAll();
    }
    if (!answer.startsWith(kAcknowledgement)) {
        qCWarning(lcSingleInstance, "The running instance did not take the message");
        return Outcome::unanswered;
    }
    qCInfo(lcSingleInstance, "Handed over to the running instance");
    return Outcome::forwarded;
}

void SingleInstance::acceptConnections()
{
    // One signal may stand for several waiting launches, so the queue is emptied.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        new Connection(socket, this);
    }
}

void SingleInstance::deliver(const QString& text)
{
    // Connection::read() lets only two forms through, so anything else starts with "open "; "open
    // abc" emits "abc".
    if (text == QLatin1String(kActivate)) {
        Q_EMIT activationRequested();
    } else {
        Q_EMIT urlReceived(text.sliced(qsizetype(std::strlen(kOpenPrefix))));
    }
}

} // namespace zelvor::desktop
