#include "desktop/url_opener.h"

#include "common/logging.h"

#include <QObject>
#include <QProcess>

#include <unistd.h>

namespace zelvor::desktop {

ZELVOR_LOGGING_CATEGORY(lcUrlOpener, "UrlOpener")

using namespace Qt::StringLiterals;

namespace {

/// How long the opener may take to be started (to exec), which is at once on any working system.
constexpr int kStartTimeoutMs = 10'000;
/// xdg-open's status when it found the program for the address and that program failed.
constexpr int kProgramFailedStatus = 4;

UrlOpener::Result resultOf(QProcess::ExitStatus status, int exitCode)
{
    if (status != QProcess::NormalExit) {
        return UrlOpener::Result::noProgram;
    }
    if (exitCode == 0) {
        return UrlOpener::Result::opened;
    }
    return exitCode == kProgramFailedStatus ? UrlOpener::Result::programFailed
                                            : UrlOpener::Result::noProgram;
}

} // namespace

XdgUrlOpener::XdgUrlOpener(QString program)
    : m_program(std::move(program)), m_running(std::make_unique<QObject>())
{}

XdgUrlOpener::~XdgUrlOpener()
{
    for (QProcess* process : m_running->findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        process->disconnect();
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
}

bool XdgUrlOpener::openUrl(const QUrl& url, Outcome outcome)
{
    // An address without a scheme could pass for an option of xdg-open.
    if (!url.isValid() || url.isRelative()) {
        return false;
    }
    auto* process = new QProcess(m_running.get());
    process->setProgram(m_program);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    // Nothing is read from it: what it says goes where the application's own output goes, and a
    // program it starts never writes into a pipe that closes with the application.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // A session of its own, as a program started from the desktop has: a Ctrl+C in the terminal
    // that started the application does not reach the browser or file manager it starts.
    process->setChildProcessModifier([] { ::setsid(); });
    QObject::connect(
        process,
        &QProcess::finished,
        process,
        [process, outcome = std::move(outcome)](int exitCode, QProcess::ExitStatus status) {
            process->deleteLater();
            const Result result = resultOf(status, exitCode);
            if (result != Result::opened) {
                qCWarning(lcUrlOpener,
                          "xdg-open ended with status %d: an address was not opened",
                          status == QProcess::NormalExit ? exitCode : -1);
            }
            if (outcome) {
                outcome(result);
            }
        });
    process->start();
    if (!process->waitForStarted(kStartTimeoutMs)) {
        qCWarning(lcUrlOpener, "xdg-open could not be started");
        process->disconnect();
        delete process;
        return false;
    }
    return true;
}

} // namespace zelvor::desktop
