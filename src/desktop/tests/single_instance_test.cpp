/*
 * Exercises the hand-over between launches that share a folder: the first start() becomes primary
 * and listens on a local socket, and a later one sends its address or a plain activation there and
 * reports what became of it. Heard collects the signals of the running instance, while launch()
 * runs the later start() on a second thread as this one keeps the event loop turning. The tests
 * work in temporary folders of their own, so no socket passes from one to the next. Some of them
 * put a bare socket in place of one side to produce a crash, a hang-up or a malformed message.
 */
#include "desktop/single_instance.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;
using Outcome = SingleInstance::Outcome;
using test::processEventsUntil;

const QString kCallback = u"zelvorbroadcaster://auth/callback?code=abc&state=xyz"_s;

/// What the running instance heard.
struct Heard
{
    QStringList urls;
    int activations = 0;

    // The lambdas hold a pointer to this object and the connections have no context object to end
    // them, so a Heard must stay where it was built and outlive any signal that the instance may
    // still send.
    explicit Heard(SingleInstance& instance)
    {
        QObject::connect(
            &instance, &SingleInstance::urlReceived, [this](const QString& url) { urls << url; });
        QObject::connect(
            &instance, &SingleInstance::activationRequested, [this] { ++activations; });
    }
};

/// A later launch in this process: on a thread of its own, since start() waits for the answer
/// that the running instance gives from this thread's event loop.
Outcome launch(const QString& folder, const QString& url)
{
    // Only the flag is read while the thread runs, so only it is atomic; the plain outcome is read
    // after join(), which orders the write before the read.
    std::atomic<bool> done = false;
    Outcome outcome = Outcome::standalone;
    std::thread thread([&] {
        SingleInstance later(folder);
        outcome = later.start(url);
        done = true;
    });
    processEventsUntil([&] { return done.load(); });
    // The thread sets done before the later instance is destroyed, so join() also waits for that
    // destruction.
    thread.join();
    return outcome;
}

TEST(SingleInstance, ALaterLaunchHandsItsMessageToTheRunningInstanceAndExits)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Held by pointer so that the running instance can be ended in the middle of the test.
    auto first = std::make_unique<SingleInstance>(folder.path());
    ASSERT_EQ(first->start(QString()), Outcome::primary);
    EXPECT_FALSE(SingleInstance::continues(Outcome::forwarded));
    const Heard heard(*first);

    EXPECT_EQ(launch(folder.path(), kCallback), Outcome::forwarded);
    // The signal is waited for separately, as launch() returns on the answer to the later launch
    // and not on what was heard here.
    processEventsUntil([&] { return !heard.urls.isEmpty(); });
    EXPECT_EQ(heard.urls, QStringList{kCallback});

    // An empty address is a launch without a link: it counts as an activation and adds nothing to
    // the urls.
    EXPECT_EQ(launch(folder.path(), QString()), Outcome::forwarded);
    processEventsUntil([&] { return heard.activations == 1; });
    EXPECT_EQ(heard.activations, 1);

    // An address too long to be anything of ours still brings the running one forward.
    EXPECT_EQ(launch(folder.path(), u"zelvorbroadcaster://"_s + QString(20000, u'a')),
              Outcome::forwarded);
    processEventsUntil([&] { return heard.activations == 2; });
    EXPECT_EQ(heard.activations, 2);
    // Still the one address of the first launch: the overlong one became an activation and was not
    // passed on, not even cut short.
    EXPECT_EQ(heard.urls.size(), 1);

    // Once the running instance is gone the next launch is the one.
    first.reset();
    EXPECT_FALSE(QFile::exists(folder.filePath(u"zelvor-broadcaster.socket"_s)));
    SingleInstance next(folder.path());
    EXPECT_EQ(next.start(QString()), Outcome::primary);
}

TEST(SingleInstance, ALaterLaunchThatTheRunningInstanceDoesNotAnswerExitsAllTheSame)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Not started; it only tells which socket path the folder leads to.
    const SingleInstance later(folder.path());
    // Something listens on the socket but hangs up without an answer.
    QLocalServer hangingUp;
    ASSERT_TRUE(hangingUp.listen(later.socketPath()));
    // One newConnection may stand for several waiting connections, so the loop takes them until
    // none is left. The handler runs from the event loop that launch() turns.
    QObject::connect(&hangingUp, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* socket = hangingUp.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });

    EXPECT_EQ(launch(folder.path(), kCallback), Outcome::unanswered);
    EXPECT_FALSE(SingleInstance::continues(Outcome::unanswered));
}

TEST(SingleInstance, ALaterLaunchAsAProcessOfItsOwn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SingleInstance first(folder.path());
    ASSERT_EQ(first.start(QString()), Outcome::primary);
    const Heard heard(first);

    QProcess later;
    later.start(QStringLiteral(ZELVOR_SINGLE_INSTANCE_LAUNCH), {folder.path(), kCallback});
    // Polling keeps this thread's event loop running, which the first instance needs in order to
    // answer; a blocking wait for the process would hold up that answer.
    ASSERT_TRUE(processEventsUntil([&] { return later.state() == QProcess::NotRunning; }));
    EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().toStdString();
    // A program that could not be started is also NotRunning, but it would print nothing and fail
    // here.
    EXPECT_EQ(later.readAllStandardOutput(), "forwarded\n");
    processEventsUntil([&] { return !heard.urls.isEmpty(); });
    EXPECT_EQ(heard.urls, QStringList{kCallback});
}

TEST(SingleInstance, TakesOverTheSocketOfAnInstanceThatCrashed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SingleInstance first(folder.path());

    // A socket file that nothing listens on any more.
    const QByteArray path = QFile::encodeName(first.socketPath());
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for the closing zero, which the zeroed address already holds after
    // the copied bytes.
    ASSERT_LT(std::size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(descriptor);
    // Closing a bound Unix socket leaves its file behind, and this makes sure that the start below
    // really meets one.
    ASSERT_TRUE(QFile::exists(first.socketPath()));

    ASSERT_EQ(first.start(QString()), Outcome::primary);
    const Heard heard(first);
    // Becoming primary is not enough: the new socket must also be reachable under the same path.
    EXPECT_EQ(launch(folder.path(), kCallback), Outcome::forwarded);
    processEventsUntil([&] { return !heard.urls.isEmpty(); });
    EXPECT_EQ(heard.urls, QStringList{kCallback});
}

// Builds a message as it goes over the socket: four bytes of length, highest byte first, then the
// payload. framed(8, "activate") gives 00 00 00 08 and eight letters, 12 bytes in all. The length
// is the caller's and is not checked against the payload.
QByteArray framed(quint32 length, const QByteArray& payload)
{
    QByteArray message(4, Qt::Uninitialized);
    qToBigEndian(length, message.data());
    return message + payload;
}

TEST(SingleInstance, DropsWhatIsNotOneWellFormedMessage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SingleInstance first(folder.path());
    ASSERT_EQ(first.start(QString()), Outcome::primary);
    const Heard heard(first);

    // One byte over the limit. The payload is the 5 bytes of "open " and tooLong - 5 letters, so
    // it matches its announced length and only the size is wrong.
    const quint32 tooLong = SingleInstance::kMaxMessageBytes + 1;
    const std::pair<const char*, QByteArray> cases[] = {
        {"too long", framed(tooLong, "open " + QByteArray(tooLong - 5, 'a'))},
        {"empty", framed(0, {})},
        {"not UTF-8", framed(7, "open \xff\xfe")},
        {"unknown", framed(6, "launch")},
        {"no address", framed(5, "open ")},
    };
    for (const auto& [name, bytes] : cases) {
        QLocalSocket socket;
        socket.connectToServer(first.socketPath());
        socket.write(bytes);
        // A refused message shows as the instance closing the connection, with no answer sent
        // before.
        EXPECT_TRUE(processEventsUntil([&] {
            return socket.state() == QLocalSocket::UnconnectedState;
        })) << name;
        EXPECT_TRUE(socket.readAll().isEmpty()) << name;
    }
    // Lets a late signal arrive before its absence is checked.
    test::processPendingEvents();
    EXPECT_TRUE(heard.urls.isEmpty());
    EXPECT_EQ(heard.activations, 0);

    // A message cut in two arrives whole, and the instance still listens.
    QLocalSocket socket;
    socket.connectToServer(first.socketPath());
    // 12 bytes, cut after 6: the first piece holds the length and "ac", so the instance has to
    // keep it until the rest comes.
    const QByteArray whole = framed(8, "activate");
    socket.write(whole.first(6));
    test::processPendingEvents();
    socket.write(whole.sliced(6));
    EXPECT_TRUE(processEventsUntil([&] { return heard.activations == 1; }));
    EXPECT_TRUE(processEventsUntil([&] { return socket.bytesAvailable() >= 2; }));
    EXPECT_EQ(socket.readAll(), "ok");
}

TEST(SingleInstance, NeverUsesAFolderThatIsNotTheUsersOwn)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString open = base.filePath(u"open"_s);
    ASSERT_TRUE(QDir().mkdir(open));
    // The owner has full access and others may read and enter, which is mode 0705.
    ASSERT_TRUE(QFile::setPermissions(open,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther));
    const QString link = base.filePath(u"link"_s);
    // The target is a private temporary folder, so being a link is the only thing wrong with this
    // path.
    ASSERT_TRUE(QFile::link(base.path(), link));

    for (const QString& folder : {open, link}) {
        SingleInstance instance(folder);
        EXPECT_EQ(instance.start(QString()), Outcome::standalone) << folder.toStdString();
        EXPECT_FALSE(QFile::exists(instance.socketPath())) << folder.toStdString();
    }

    // A missing folder is made, private.
    const QString made = base.filePath(u"made"_s);
    SingleInstance instance(made);
    EXPECT_EQ(instance.start(QString()), Outcome::primary);
    EXPECT_FALSE(QFile::permissions(made).testAnyFlags(QFile::ReadGroup | QFile::ReadOther));
}

} // namespace
} // namespace zelvor::desktop
