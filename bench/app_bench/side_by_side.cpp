/*
 * Compares the CPU use of a peer streamer and the application by running them in turn, round after
 * round, while one programme plays. compare builds a list of callables, one for each program, and
 * runRounds calls them in a changing order. Each callable starts its program, waits until it
 * streams, lets it settle and has SideBySide::measure store a Span under a name. After the last
 * round, report turns the stored spans into medians and ratios. Errors travel as strings: an empty
 * one means success, and the first that is not empty ends the run and becomes the benchmark's
 * error.
 */
#include "app_bench/side_by_side.h"

#include "app_bench/process_probe.h"
#include "harness/programme_players.h"

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QStandardPaths>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

namespace zelvor::bench::app {

using namespace Qt::StringLiterals;

namespace {

/// The machine's load averages (/proc/loadavg's first three fields).
std::string machineLoad()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return "?";
    }
    const QByteArrayList fields = file.readAll().split(' ');
    // From "0.50 0.40 0.30 2/345 678" this keeps "0.50 0.40 0.30".
    return fields.mid(0, 3).join(' ').toStdString();
}

/// The 1-minute load average.
double machineLoad1()
{
    bool ok = false;
    // The "?" of an unreadable file does not parse as a number, so it ends as 0 below.
    const double load = QByteArray::fromStdString(machineLoad()).split(' ').value(0).toDouble(&ok);
    return ok ? load : 0;
}

/// Every thread's CPU seconds per second of `seconds`, largest first, those below 0.0005 left
/// out, as one line ("name 0.0123, ...").
std::string eachThread(const Threads& threads, double seconds)
{
    // Threads of the same name stay separate here, unlike in byThreadName, so a name can appear
    // more than once in the line.
    std::vector<ThreadSample> sorted(threads.begin(), threads.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.cpuSeconds > b.cpuSeconds;
    });
    std::string line;
    for (const ThreadSample& thread : sorted) {
        // Over 60 s, a thread with 0.02 CPU seconds (0.0003 per second) is dropped and one with
        // 0.06 is printed as 0.0010. If every thread is below the limit, the line is empty.
        if (thread.cpuSeconds / seconds < 0.0005) {
            continue;
        }
        char figure[32];
        std::snprintf(figure, sizeof figure, " %.4f", thread.cpuSeconds / seconds);
        line += (line.empty() ? "" : ", ") + thread.name.toStdString() + figure;
    }
    return line;
}

/// The span of median CPU among `spans` (three or any odd number; the upper middle otherwise).
const Span& medianSpan(const std::vector<Span>& spans)
{
    // Sorting pointers leaves the caller's spans in round order and copies none of them. The
    // returned reference points into the caller's vector, so it holds only while that vector is
    // unchanged.
    std::vector<const Span*> sorted;
    sorted.reserve(spans.size());
    for (const Span& span : spans) {
        sorted.push_back(&span);
    }
    std::sort(sorted.begin(), sorted.end(), [](const Span* a, const Span* b) {
        return a->cpuPerAudioSecond < b->cpuPerAudioSecond;
    });
    // Three spans give index 1, the middle one; four give index 2, the third smallest. The vector
    // must not be empty, as there would be no element to refer to.
    return *sorted[sorted.size() / 2];
}

/// Switches the gate, compressor and limiter on or off (the equaliser and the loudness
/// normalisation stay off) through the control API; whether it answered.
bool setProcessing(bool on)
{
    const QByteArray flag = on ? "true" : "false";
    // The second request is sent only if the first answered 200, so after a false result the
    // processing may be partly changed.
    return zelvor::test::controlApiRequest(
               "POST",
               "/processor",
               R"({"gateEnabled": )" + flag + R"(, "compressorEnabled": )" + flag +
                   R"(, "limiterEnabled": )" + flag + R"(, "eqEnabled": false})")
                   .status == 200 &&
           zelvor::test::controlApiRequest("POST", "/normalize", R"({"enabled": false})").status ==
               200;
}

} // namespace

Span measureSpan(qint64 pid, std::chrono::seconds span)
{
    const ProcessProbe probe(pid);
    Span result;
    result.loadBefore = machineLoad();
    const double loadBefore = machineLoad1();
    // The baselines are read after the load averages and right before the clock starts, which
    // keeps that file reading outside the measured time.
    const Threads before = probe.threadSamples();
    const double cpuBefore = probe.cpuSeconds();
    const SteadyClock::time_point start = SteadyClock::now();
    std::this_thread::sleep_for(span);
    // Divides by the time that really passed, since sleep_for may return late. With 3 CPU seconds
    // over 60 s the result is 0.05.
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    result.cpuPerAudioSecond = (probe.cpuSeconds() - cpuBefore) / seconds;
    result.threads = eachThread(threadsBetween(before, probe.threadSamples()), seconds);
    result.loadAfter = machineLoad();
    // The mean of the two ends: a load of 1.0 before and 2.0 after gives 1.5.
    result.load1 = (loadBefore + machineLoad1()) / 2;
    return result;
}

SideBySide::SideBySide()
    : m_span(spanFromEnvironment("ZELVOR_APP_BENCH_ROUND_S", std::chrono::seconds{60}))
{
    bool given = false;
    const int asked = qEnvironmentVariableIntValue("ZELVOR_APP_BENCH_ROUNDS", &given);
    // An unset, non-numeric, zero or negative value falls back to three rounds, an odd number, for
    // which the median is the true middle span.
    m_rounds = given && asked > 0 ? asked : 3;
}

void SideBySide::measure(const std::string& name, int round, qint64 pid)
{
    Span measured = measureSpan(pid, m_span);
    std::fprintf(stderr,
                 "round %d %s: %.4f CPU-s per audio-s (load %s -> %s); by thread: %s\n",
                 round,
                 name.c_str(),
                 measured.cpuPerAudioSecond,
                 measured.loadBefore.c_str(),
                 measured.loadAfter.c_str(),
                 measured.threads.c_str());
    // The move comes after the printing because it may leave the strings of measured empty. The
    // first span under a name creates that name's list, so no list in m_spans is ever empty, which
    // medianSpan relies on.
    m_spans[name].push_back(std::move(measured));
}

std::string SideBySide::runRounds(const std::vector<Program>& programs) const
{
    for (int round = 1; round <= m_rounds; ++round) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            // Each round starts one program later. With three programs the orders are 0 1 2, then
            // 1 2 0, then 2 0 1, so over three rounds each program takes every position once and a
            // drift in the machine's load does not always meet the same one.
            const Program& program = programs[(i + std::size_t(round - 1)) % programs.size()];
            // The first failure ends all the rounds; the programs after it are not run.
            if (std::string why = program(round); !why.empty()) {
                return why;
            }
        }
    }
    return {};
}

void SideBySide::report(benchmark::State& state, const std::string& peer) const
{
    double load = 0;
    int spanCount = 0;
    for (const auto& [name, measured] : m_spans) {
        const Span& median = medianSpan(measured);
        state.counters[name + "_cpu_per_audio_s"] = median.cpuPerAudioSecond;
        std::fprintf(stderr,
                     "median %s: %.4f CPU-s per audio-s; by thread: %s\n",
                     name.c_str(),
                     median.cpuPerAudioSecond,
                     median.threads.c_str());
        // The load is summed over every span, not just the medians, so the counter describes the
        // whole run.
        for (const Span& one : measured) {
            load += one.load1;
            ++spanCount;
        }
    }
    const auto peers = m_spans.find(peer);
    // Without spans of the peer this stays 0, and the check in the loop below then leaves out the
    // ratios instead of dividing by zero.
    const double peerCpu = peers != m_spans.end() ? medianSpan(peers->second).cpuPerAudioSecond : 0;
    const std::string overPeer = "_over_" + peer;
    for (const auto& [name, measured] : m_spans) {
        if (name != peer && peerCpu > 0) {
            // A median of 0.06 against the peer's 0.04 is reported as 1.5: above 1 the program
            // used more CPU than the peer.
            state.counters[name + overPeer] = medianSpan(measured).cpuPerAudioSecond / peerCpu;
        }
    }
    state.counters["load_1min"] = spanCount > 0 ? load / spanCount : 0;
}

// The log's path is built from m_folder, so the class must declare m_folder before m_process;
// members are initialised in the order of their declaration.
PeerStreamer::PeerStreamer(const QString& logName) : m_process(m_folder.filePath(logName)) {}

void PeerStreamer::terminate()
{
    // Asks first and kills only when the process has not ended as asked within kWait.
    if (!m_process.terminate(kWait)) {
        m_process.kill();
    }
}

// Returns the written file's path, or an empty string when the folder, the file, its permissions
// or the write failed.
QString PeerStreamer::writeConfiguration(const QString& name, const QString& configuration)
{
    if (!m_folder.isValid()) {
        return {};
    }
    QFile file(m_folder.filePath(name));
    // The order matters: the file is limited to its owner before the text goes in. Writing first
    // would leave the text under the default permissions for a moment.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(configuration.toUtf8()) < 0) {
        return {};
    }
    // The file is closed as the function returns, which flushes the buffered text before the
    // caller can start a program that reads it.
    return file.fileName();
}

bool PeerStreamer::startProcess(const QString& program,
                                const QStringList& arguments,
                                const QProcessEnvironment& environment)
{
    return m_process.start(program, arguments, environment);
}

std::string peerRound(PeerStreamer& peer, const std::string& name, int round, SideBySide& sides)
{
    // The wait also ends when the peer exits, so that a failed start does not use up the whole
    // timeout. That is why running() is asked once more afterwards.
    if (!peer.start() || !pollUntil([&] { return !peer.running() || peer.streaming(); }) ||
        !peer.running()) {
        return name + " did not stream; it wrote:\n" + peer.logTail();
    }
    std::this_thread::sleep_for(kSettle);
    sides.measure(name, round, peer.pid());
    // Must be read before terminate(), after which the peer no longer runs. It catches a peer that
    // dropped out during the span, whose CPU figure would be too low.
    const bool streamedToTheEnd = peer.running() && peer.streaming();
    peer.terminate();
    if (!streamedToTheEnd) {
        return name + " stopped streaming; it wrote:\n" + peer.logTail();
    }
    return {};
}

std::string applicationRound(const Peers& peer,
                             std::span<const Codec> codecs,
                             const QString& program,
                             const std::string& name,
                             ApplicationSpans spans,
                             int round,
                             SideBySide& sides)
{
    Application application;
    const std::optional<QList<QUuid>> ids = application.prepare(peer, codecs);
    if (!ids) {
        return "cannot store the destinations and their keys";
    }
    application.start(program);
    const auto failure = [&](const std::string& why) {
        return why + "; the application wrote:\n" + application.logTail();
    };
    // Both waits end early when the application exits, so running() is checked again after each;
    // otherwise an exit would pass for success.
    if (!pollUntil([&] { return !application.running() || answersWithKeys(*ids); }) ||
        !application.running()) {
        return failure("the application did not answer with its destinations");
    }
    if (!pollUntil([&] { return !application.running() || mainWindowShown(); }) ||
        !application.running()) {
        return failure("the main window did not come");
    }
    const QString window = mainWindowId();
    // The later steps address the window by this id. With --sync, xdotool returns once the new
    // size is in effect.
    if (window.isEmpty() ||
        !xdotool(
            {u"windowsize"_s, u"--sync"_s, window, u"480"_s, QString::number(kEveryCardShows)})) {
        return failure("the main window could not be made tall enough");
    }
    // The shortcut goes to the window with the focus, so the window is activated first, which also
    // brings it back when it is minimised. The key flips the spectrum: the first call below shows
    // it and the second hides it again.
    const auto toggleSpectrum = [&] {
        return xdotool({u"windowactivate"_s, u"--sync"_s, window}) &&
               xdotool({u"key"_s, u"ctrl+shift+s"_s});
    };
    // Done before the broadcast starts, so that the first three spans run without the processing
    // and only the last one has it.
    if (!setProcessing(false)) {
        return failure("the processing could not be switched off");
    }
    if (!startBroadcast()) {
        return failure("the broadcast did not start and connect");
    }
    std::this_thread::sleep_for(kSettle);
    sides.measure(name, round, application.pid());
    // With shownOnly the round ends after the one span above.
    if (spans == ApplicationSpans::every) {
        // What the window's meters cost beside everything else: the same broadcast with the
        // window minimised, which unmaps it.
        if (!xdotool({u"windowminimize"_s, u"--sync"_s, window})) {
            return failure("the main window could not be minimised");
        }
        std::this_thread::sleep_for(kSettle);
        sides.measure(name + "_hidden", round, application.pid());
        // This call also ends the minimised state, so the spectrum is measured with the window on
        // screen.
        if (!toggleSpectrum()) {
            return failure("the spectrum could not be shown");
        }
        std::this_thread::sleep_for(kSettle);
        sides.measure(name + "_spectrum", round, application.pid());
        // The spectrum goes off as the processing comes on, so this last span differs from the
        // first one by the processing alone.
        if (!toggleSpectrum() || !setProcessing(true)) {
            return failure("the spectrum could not be hidden, or the processing on");
        }
        std::this_thread::sleep_for(kSettle);
        sides.measure(name + "_processing", round, application.pid());
    }
    // Read while the broadcast should still be live; after stopBroadcast() the status would no
    // longer tell whether the connection had lasted.
    const bool connected =
        zelvor::test::controlApiRequest("GET", "/status").body[u"connectionStatus"_s].toString() ==
        u"connected"_s;
    if (!connected || !stopBroadcast()) {
        return failure("the broadcast was not connected to the end, or did not stop");
    }
    if (!application.terminate()) {
        return failure("the application did not end cleanly on SIGTERM");
    }
    return {};
}

void compare(benchmark::State& state, const Comparison& comparison)
{
    const std::optional<Peers> found = peersForTheApplication(state);
    if (!found) {
        return;
    }
    const Peers& peer = *found;
    if (QStandardPaths::findExecutable(comparison.peer).isEmpty()) {
        const std::string missing = comparison.peer.toStdString();
        state.SkipWithError((missing + " is missing: apt-get install " + missing).c_str());
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const std::string peerSpan = comparison.peer.toStdString();
    const QString before = qEnvironmentVariable("ZELVOR_APP_BENCH_BEFORE");
    for ([[maybe_unused]] auto _ : state) {
        // One feed plays through all the rounds, so every program hears the same source. It lives
        // outside the rounds and must outlast them.
        const ProgrammeFeed feed(peer.sink);
        // Gives pacat time to fail, for instance on a missing sink, before it is asked whether it
        // plays.
        std::this_thread::sleep_for(std::chrono::milliseconds{500});
        if (!feed.playing()) {
            state.SkipWithError("pacat does not play");
            return;
        }
        // Declared before the programs, whose lambdas hold it by reference and add their spans to
        // it.
        SideBySide sides;
        std::vector<Program> programs{
            [&](int round) {
                // Each round makes a new streamer and destroys it at the end of the call, so no
                // peer object carries over to the next round.
                const std::unique_ptr<PeerStreamer> streamer = comparison.makePeer(peer);
                return peerRound(*streamer, peerSpan, round, sides);
            },
            [&](int round) {
                return applicationRound(peer,
                                        comparison.codecs,
                                        {},
                                        comparison.application,
                                        comparison.spans,
                                        round,
                                        sides);
            },
        };
        // When ZELVOR_APP_BENCH_BEFORE is set, a second build joins the rotation as the third
        // program, with the shown span only and under its own name, so it gets its own median and
        // ratio.
        if (!before.isEmpty()) {
            programs.emplace_back([&](int round) {
                const std::string why = applicationRound(peer,
                                                         comparison.codecs,
                                                         before,
                                                         comparison.before,
                                                         ApplicationSpans::shownOnly,
                                                         round,
                                                         sides);
                // An empty string must stay empty, since any text counts as a failure in
                // runRounds.
                return why.empty() ? why : "the build before: " + why;
            });
        }
        if (const std::string why = sides.runRounds(programs); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        // Checked before the report, so that a run whose programme stopped playing sets no
        // counters.
        if (!feed.playing()) {
            state.SkipWithError("pacat stopped playing");
            return;
        }
        sides.report(state, peerSpan);
    }
}

} // namespace zelvor::bench::app
