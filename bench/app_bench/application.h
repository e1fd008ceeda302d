#pragma once

// The Release application as the benchmark runs it: its settings prepared (three destinations,
// their stream keys in the keyring), launched on the peers' X server with folders of its own,
// and driven from outside through the control API and xdotool.

#include "harness/broadcast_codecs.h"
#include "harness/logged_process.h"
#include "harness/peers.h"
#include "support/control_api_request.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace zelvor::bench::app {

using SteadyClock = std::chrono::steady_clock;
using Codec = BroadcastCodec;
using Answer = zelvor::test::ControlApiAnswer;

/// How long anything the benchmark waits for may take.
constexpr std::chrono::seconds kWait{60};
constexpr std::int64_t kBitrate = 128'000;
// The main window's height at which every card shows without scrolling, the spectrum's included.
constexpr int kEveryCardShows = 1900;

/// The peers of scripts/test.sh --with-peers the application needs: the sound server, icecast2,
/// the X server and the keyring's session; when they are all there and the control API's port is
/// free. Else skips `state`.
std::optional<Peers> peersForTheApplication(benchmark::State& state);

/// A span in whole seconds from the environment, or `fallback`.
std::chrono::seconds spanFromEnvironment(const char* name, std::chrono::seconds fallback);

/// Polls (bounded) until done() holds; a poll every `every`, not a flood.
bool pollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds every = std::chrono::milliseconds{250});

/// Starts the broadcast and waits (bounded) until the status says connected.
bool startBroadcast();

/// Stops the broadcast and waits (bounded) until the status says it has stopped.
bool stopBroadcast();

/// Whether the main window is on the X server.
bool mainWindowShown();

/// The main window's X window id, or empty when it is not on the X server.
QString mainWindowId();

/// Runs xdotool with `arguments`; whether it succeeded.
bool xdotool(const QStringList& arguments);

/// One run of the Release application with folders of its own, its output in a log file there.
class Application
{
public:
    /// Stores the settings of the launch: the wizard done, no update check, and a destination
    /// for each of `codecs` with its stream key in the keyring. Answers their ids; none on
    /// failure.
    std::optional<QList<QUuid>> prepare(const Peers& peer, std::span<const Codec> codecs);

    /// Starts `program`; by default this build's application, or the one
    /// ZELVOR_APP_BENCH_APPLICATION names.
    void start(const QString& program = {});

    bool running() const { return m_process.running(); }
    qint64 pid() const { return m_process.pid(); }

    /// Ends it with SIGTERM; whether it ended by itself with status 0.
    bool terminate() { return m_process.terminate(kWait) && m_process.endedWell(); }

    /// The end of its log, for a failure's message.
    std::string logTail() const { return m_process.logTail(); }

private:
    QString settingsPath() const;

    QTemporaryDir m_home;
    LoggedProcess m_process{m_home.filePath(QStringLiteral("application.log"))};
};

/// Whether the API answers with exactly these destinations, each with its stream key (which comes
/// from the keyring after the start): then it is this launch that answers.
bool answersWithKeys(const QList<QUuid>& ids);

} // namespace zelvor::bench::app
