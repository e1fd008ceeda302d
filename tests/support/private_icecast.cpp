#include "support/private_icecast.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvor::test {
namespace {

using namespace Qt::StringLiterals;

QString randomSecret()
{
    QString secret;
    for (int i = 0; i < 4; ++i) {
        secret +=
            QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, u'0');
    }
    return secret;
}

/// A port on 127.0.0.1 that nothing listens on now, from below the kernel's range of ephemeral
/// ports, so that outgoing connections do not take it while the server is down for a restart.
std::uint16_t freePort()
{
    for (int tries = 0; tries < 100; ++tries) {
        const auto port =
            static_cast<std::uint16_t>(20000 + QRandomGenerator::global()->bounded(12000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port)) {
            return port;
        }
    }
    return 0;
}

QString tailOf(const QString& path, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QStringList all = QString::fromUtf8(file.readAll()).split(u'\n');
    return u"--- "_s + QFileInfo(path).fileName() + u"\n"_s +
           all.mid(all.size() - lines).join(u'\n');
}

} // namespace

PrivateIcecast::PrivateIcecast(QString binary)
    : m_binary(std::move(binary)), m_sourcePassword(randomSecret()),
      m_adminPassword(randomSecret()), m_location(u"zelvor-test-"_s + randomSecret())
{}

PrivateIcecast::~PrivateIcecast()
{
    if (!isRunning()) {
        return;
    }
    if (!terminate(std::chrono::seconds(15))) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool PrivateIcecast::start(std::chrono::milliseconds deadline)
{
    m_error.clear();
    if (isRunning()) {
        return true;
    }
    if (!m_folder && !prepareFolder()) {
        return false;
    }
    if (m_port != 0) {
        // A restart: the clients under test know this port.
        return startOnce(deadline);
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        if (m_port == 0) {
            m_error = u"found no free TCP port"_s;
            return false;
        }
        if (!writeConfiguration()) {
            return false;
        }
        if (startOnce(deadline)) {
            return true;
        }
        if (isRunning()) {
            break; // running but not answering: not a port taken by someone else
        }
    }
    m_port = 0;
    return false;
}

bool PrivateIcecast::prepareFolder()
{
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/zelvor-icecast-XXXXXX"_s);
    if (!m_folder->isValid()) {
        m_error = u"cannot make a temporary folder: "_s + m_folder->errorString();
        m_folder.reset();
        return false;
    }
    const QString logs = m_folder->filePath(u"log"_s);
    if (!QDir().mkpath(logs)) {
        m_error = u"cannot make "_s + logs;
        return false;
    }
    // icecast2 runs as its own user when started by root and must reach its log folder.
    ::chmod(QFile::encodeName(m_folder->path()).constData(), 0755);
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam("icecast2");
        const group* group = ::getgrnam("icecast");
        if (user == nullptr || group == nullptr) {
            m_error = u"the user icecast2 or the group icecast does not exist"_s;
            return false;
        }
        if (::chown(QFile::encodeName(logs).constData(), user->pw_uid, group->gr_gid) != 0) {
            m_error = u"cannot hand the log folder to icecast2"_s;
            return false;
        }
    }
    return true;
}

bool PrivateIcecast::writeConfiguration()
{
    // icecast2 refuses to run as root and changes to its own user when told to; any other user
    // runs it as itself.
    const QString security = ::geteuid() == 0
                                 ? u"<security><chroot>0</chroot><changeowner><user>icecast2</user>"
                                   u"<group>icecast</group></changeowner></security>"_s
                                 : u"<security><chroot>0</chroot></security>"_s;
    const QString configuration = uR"(<icecast>
    <location>%8</location>
    <admin>test@localhost</admin>
    <limits>
        <clients>100</clients>
        <sources>20</sources>
        <source-timeout>10</source-timeout>
        <burst-size>65536</burst-size>
    </limits>
    <authentication>
        <source-password>%1</source-password>
        <admin-user>%2</admin-user>
        <admin-password>%3</admin-password>
    </authentication>
    <hostname>127.0.0.1</hostname>
    <listen-socket>
        <port>%4</port>
        <bind-address>127.0.0.1</bind-address>
    </listen-socket>
    %7
    <paths>
        <basedir>/usr/share/icecast2</basedir>
        <logdir>%5</logdir>
        <webroot>/usr/share/icecast2/web</webroot>
        <adminroot>/usr/share/icecast2/admin</adminroot>
    </paths>
    <logging>
        <accesslog>access.log</accesslog>
        <errorlog>error.log</errorlog>
        <loglevel>3</loglevel>
    </logging>
    %6
</icecast>
)"_s.arg(m_sourcePassword,
         adminUser(),
         m_adminPassword,
         QString::number(m_port),
         m_folder->filePath(u"log"_s),
         security,
         m_alsoListenOn.isEmpty() ? QString()
                                  : u"<listen-socket><port>%1</port><bind-address>%2</bind-address>"
                                    "</listen-socket>"_s.arg(m_port)
                                        .arg(m_alsoListenOn),
         m_location);
    QFile file(m_folder->filePath(u"icecast.xml"_s));
    // It holds the passwords: readable by us alone (icecast2 reads it before it changes user).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(configuration.toUtf8()) < 0) {
        m_error = u"cannot write the configuration: "_s + file.errorString();
        return false;
    }
    return true;
}

bool PrivateIcecast::startOnce(std::chrono::milliseconds deadline)
{
    // On a loaded machine icecast2 now and then crashes (SIGSEGV) while it starts up, before it
    // answers; it is started again then. An exit of its own (a port it cannot listen on, say) is
    // final.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (launch(deadline)) {
            return true;
        }
        if (!m_process || m_process->exitStatus() != QProcess::CrashExit) {
            return false;
        }
    }
    return false;
}

bool PrivateIcecast::launch(std::chrono::milliseconds deadline)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_folder->filePath(u"icecast.out"_s), QIODevice::Append);
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->start(m_binary, {u"-c"_s, m_folder->filePath(u"icecast.xml"_s)});
    if (!m_process->waitForStarted(10'000)) {
        m_error = u"cannot run "_s + m_binary + u": "_s + m_process->errorString();
        m_process.reset();
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!answers()) {
        // Waiting for the process to end doubles as the pause between two probes.
        if (m_process->waitForFinished(100)) {
            m_error = u"icecast2 exited on port %1 (%2 %3)\n"_s.arg(m_port)
                          .arg(m_process->exitStatus() == QProcess::CrashExit ? u"crashed, signal"_s
                                                                              : u"exit code"_s)
                          .arg(m_process->exitCode()) +
                      logTail();
            return false;
        }
        if (std::chrono::steady_clock::now() >= end) {
            m_error = u"icecast2 does not answer on port %1\n"_s.arg(m_port) + logTail();
            return false;
        }
    }
    return true;
}

bool PrivateIcecast::terminate(std::chrono::milliseconds deadline)
{
    if (!isRunning()) {
        return true;
    }
    m_process->terminate();
    if (!m_process->waitForFinished(static_cast<int>(deadline.count()))) {
        m_error = u"icecast2 did not exit after SIGTERM\n"_s + logTail();
        return false;
    }
    return true;
}

bool PrivateIcecast::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool PrivateIcecast::answers() const
{
    if (m_port == 0) {
        return false;
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    if (!socket.waitForConnected(1000)) {
        return false;
    }
    // The status names the server's location, which is this server's own: another program that
    // took the port meanwhile (another test's server, say, back from a restart on it) may answer
    // just as well while this one could not listen and is on its way out.
    socket.write("GET /status-json.xsl HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    const QByteArray mark = "\"location\":\""_ba + m_location.toUtf8() + "\""_ba;
    QByteArray reply;
    while (!reply.contains(mark) && socket.waitForReadyRead(1000)) {
        reply += socket.readAll();
    }
    return (reply.startsWith("HTTP/1.0 200") || reply.startsWith("HTTP/1.1 200")) &&
           reply.contains(mark);
}

QString PrivateIcecast::logTail() const
{
    if (!m_folder) {
        return {};
    }
    return tailOf(m_folder->filePath(u"icecast.out"_s), 10) + u"\n"_s +
           tailOf(m_folder->filePath(u"log/error.log"_s), 20);
}

} // namespace zelvor::test
