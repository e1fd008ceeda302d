#pragma once

// What the comparisons with another streamer share (beside_darkice.cpp, beside_butt.cpp): the
// programs run one at a time in interleaved rounds, each measured from outside through /proc for
// a span; the peer streamer run for a round with a configuration of its own; and the
// application's round.

#include "app_bench/application.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zelvor::bench::app {

/// How long a program streams before its span is measured.
constexpr std::chrono::seconds kSettle{5};

/// One span of one program: its CPU seconds per second, the split by thread, and the load.
struct Span
{
    double cpuPerAudioSecond = 0;
    std::string threads;
    std::string loadBefore;
    std::string loadAfter;
    double load1 = 0;
};

/// Measures the process `pid` for `span` from now: utime + stime of its threads.
Span measureSpan(qint64 pid, std::chrono::seconds span);

/// One program's part of a round; empty when it went well, else why not.
using Program = std::function<std::string(int round)>;

/// The spans of programs run one at a time in interleaved rounds, by name: each round runs every
/// program once, the order moving on by one every round, so that whatever drifts over a run (the
/// machine's load, its caches, the server's mounts) falls on each program in turn.
class SideBySide
{
public:
    /// Rounds from ZELVOR_APP_BENCH_ROUNDS (default 3), spans of ZELVOR_APP_BENCH_ROUND_S seconds
    /// (default 60).
    SideBySide();

    std::chrono::seconds span() const { return m_span; }

    /// Measures `pid` for a span and keeps it as `name`'s in `round`; the figure, its split by
    /// thread and the load go to the standard error.
    void measure(const std::string& name, int round, qint64 pid);

    /// Runs the rounds of `programs`; empty when every part went well, else why the first that
    /// did not.
    std::string runRounds(const std::vector<Program>& programs) const;

    /// Sets `state`'s counters: "<span>_cpu_per_audio_s", the median over the rounds;
    /// "<span>_over_<peer>", that over the median of `peer`'s span, for every other span; and
    /// "load_1min", the mean 1-minute load average over the spans. The median round's split of
    /// each span by thread goes to the standard error.
    void report(benchmark::State& state, const std::string& peer) const;

private:
    int m_rounds;
    std::chrono::seconds m_span;
    std::map<std::string, std::vector<Span>> m_spans;
};

/// A streamer the application is compared with, run for one round with a configuration written
/// for it, its home, configuration and output in a temporary folder of its own.
class PeerStreamer
{
public:
    virtual ~PeerStreamer() = default;

    PeerStreamer(const PeerStreamer&) = delete;
    PeerStreamer& operator=(const PeerStreamer&) = delete;

    /// Writes the configuration and starts the program; whether it runs.
    virtual bool start() = 0;
    /// Whether each of its mounts is on the server, with a source.
    virtual bool streaming() const = 0;

    bool running() const { return m_process.running(); }
    qint64 pid() const { return m_process.pid(); }

    /// Ends it with SIGTERM, a bounded wait, then SIGKILL.
    void terminate();

    std::string logTail() const { return m_process.logTail(); }

protected:
    explicit PeerStreamer(const QString& logName);

    /// Writes `configuration` (it holds the source password) to `name` in the folder, readable
    /// by its owner only; its path, or empty when it cannot be written.
    QString writeConfiguration(const QString& name, const QString& configuration);
    bool startProcess(const QString& program,
                      const QStringList& arguments,
                      const QProcessEnvironment& environment);
    QString folder() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    LoggedProcess m_process;
};

/// The peer's part of a round: starts it, waits (bounded) until it streams, lets it settle,
/// measures it as `name`, and ends it; empty when it streamed to the end, else why not.
std::string peerRound(PeerStreamer& peer, const std::string& name, int round, SideBySide& sides);

/// What the application's part of a round measures after its first span, "<name>" (its window
/// shown, the processing off).
enum class ApplicationSpans
{
    /// Nothing more.
    shownOnly,
    /// "<name>_hidden" with its window minimised (unmapped: no meter drawn), "<name>_spectrum"
    /// with the window back and the spectrum analyser on, "<name>_processing" with the
    /// spectrum hidden again and the processing as it is by default.
    every,
};

/// The application's part of a round: one launch of `program` (empty: this build's) streaming
/// `codecs` (the first the primary) from the sound server's output, its window tall enough for
/// every card and shown, measured for `spans` named after `name`. Empty when it went well, else
/// why not.
std::string applicationRound(const Peers& peer,
                             std::span<const Codec> codecs,
                             const QString& program,
                             const std::string& name,
                             ApplicationSpans spans,
                             int round,
                             SideBySide& sides);

/// The application beside one peer streamer.
struct Comparison
{
    /// The peer's program (Debian's package of that name), which also names its span, and the
    /// peer run for each round.
    QString peer;
    std::function<std::unique_ptr<PeerStreamer>(const Peers&)> makePeer;
    /// What the application streams (the first the primary), and its spans, named after
    /// `application`.
    std::span<const Codec> codecs;
    std::string application;
    ApplicationSpans spans = ApplicationSpans::shownOnly;
    /// The span of the build ZELVOR_APP_BENCH_BEFORE names, when it names one: its first only.
    std::string before;
};

/// Runs `comparison` as the one iteration of `state`: the programme plays into the sound
/// server's output while the peer, the application and the build before take their parts of
/// each round; then SideBySide::report() sets the counters, each span over the peer's. Skips
/// `state` with the reason when a peer or the peer's program is missing, or a part fails.
void compare(benchmark::State& state, const Comparison& comparison);

} // namespace zelvor::bench::app
