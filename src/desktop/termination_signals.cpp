#include "desktop/termination_signals.h"

#include "common/logging.h"

#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvor::desktop {

ZELVOR_LOGGING_CATEGORY(lcTerminationSignals, "TerminationSignals")

namespace {

// The write end of the installed object's pipe, or -1. The handler reads it once per signal.
volatile std::sig_atomic_t writeEnd = -1;
bool installed = false; // main thread only

// Runs on whatever thread the signal interrupts: only async-signal-safe calls.
void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // The write end does not block: with the pipe full (hundreds of signals nobody read yet)
    // this one is lost, and the ones before it already say enough.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (installed) {
        qCWarning(lcTerminationSignals, "Signal handlers are already installed; not again");
        return;
    }
    if (::pipe2(m_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcTerminationSignals,
                  "No pipe for signals (%s): they end the process at once",
                  std::strerror(errno));
        m_pipe = {-1, -1};
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    writeEnd = m_pipe[1];

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &action, &m_previous[i]);
    }
    installed = true;
    m_installed = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!m_installed) {
        return;
    }
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    writeEnd = -1;
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
    installed = false;
}

void TerminationSignals::readPipe()
{
    std::array<unsigned char, 64> received = {};
    const ssize_t count = ::read(m_pipe[0], received.data(), received.size());
    if (count <= 0) {
        return;
    }
    // The notifier fires again while bytes are left.
    const QPointer<TerminationSignals> self(this);
    for (ssize_t i = 0; i < count; ++i) {
        const int signalNumber = received[std::size_t(i)];
        qCInfo(lcTerminationSignals,
               "Received signal %d (%s)",
               signalNumber,
               ::sigabbrev_np(signalNumber));
        Q_EMIT terminationRequested(signalNumber);
        if (!self) {
            return; // a receiver ended this object
        }
    }
}

} // namespace zelvor::desktop
