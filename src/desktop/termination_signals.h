#pragma once

#include <QObject>

#include <array>
#include <csignal>
#include <memory>

class QSocketNotifier;

namespace zelvor::desktop {

/// Turns the signals that end a process from outside (SIGTERM at logout or from kill, SIGINT
/// from a terminal, SIGHUP when the terminal goes away) into a Qt signal on the main thread, so
/// that the application can end as it would from its own menu (a live broadcast is stopped
/// first) instead of dying on the spot.
///
/// The handler only writes the signal's number into a pipe; the main thread's event loop reads
/// it there and emits terminationRequested() once for each signal that arrived. A second signal
/// while the first is being handled arrives as a second emission: the receiver decides whether
/// to give up waiting.
///
/// One object at a time: it installs the handlers on construction and puts the earlier
/// dispositions back on destruction. While another exists, a new one installs nothing.
///
/// Thread: main.
class TerminationSignals final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    /// Whether the handlers are in place (false when another object holds them, or the pipe
    /// could not be made).
    bool isInstalled() const { return m_installed; }

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    bool m_installed = false;
    std::array<int, 2> m_pipe = {-1, -1};
    std::array<struct sigaction, kSignals.size()> m_previous = {};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace zelvor::desktop
