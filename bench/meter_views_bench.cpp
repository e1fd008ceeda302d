// The main window's meters painting together, as they do 15 times a second while live: new
// levels, loudness figures and 64 spectrum bands each frame, then one synchronous paint of the
// three cards at the main window's width on the offscreen platform. The time of one frame; at 15
// frames a second, CPU share = 15 × that time.
//
// metersPaintOneFrame paints each reading settled (animations off), the whole column at once.
// metersPaintOneReadingWithGlides paints a reading as the window does: its bars glide to it on
// the window's glide clock (a manual one here, moved in 16 ms frames until the next reading),
// whose steps repaint what moved; the time of one reading and its glide steps.
//
// metersOnTheDisplay and qtLeastForTheMetersPixels run on a real X display (QT_QPA_PLATFORM=xcb,
// under the test script's Xvfb and window manager) in real time: the level and loudness cards (and
// the spectrum's, with argument 1) in a window of their own, fed 15 readings a second with their
// glides on the window's glide clock, first shown, then minimised; and the same window with every
// bar row and figure cell replaced by a plain widget of its geometry (the spectrum's graph too,
// with a second argument of 1; one plain widget for all of a card's, with a third argument of 1)
// that, on the meters' schedule (the bars at each reading, where the last glide ends, and the
// whole rows at the glide's first step 25 ms later), fills what it is asked to repaint with one
// colour: the least Qt does for those pixels (its first argument 2); with 1, one picture a
// reading, as meters without glides would need. Each reports the
// process's and the main thread's CPU seconds per second, shown and minimised, and what showing
// adds ("adds_cpu_per_s"). ZELVOR_BENCH_DISPLAY_SPAN_S sets each span (20 s).
//
// ZELVOR_BENCH_READINGS=n runs each exactly n readings instead of for a time, so that two builds
// can be compared by their instruction counts (valgrind --tool=callgrind) over the same readings.

#include "audio/testing/fake_audio_backend.h"
#include "broadcast/broadcaster_state.h"
#include "common/clock.h"
#include "common/in_memory_secret_store.h"
#include "common/keyring_session.h"
#include "common/settings_store.h"
#include "common/testing/fake_keyring.h"
#include "streaming/testing/fake_network_path_source.h"
#include "ui/meters/level_meter_view.h"
#include "ui/meters/loudness_meter_view.h"
#include "ui/meters/spectrum_view.h"
#include "ui/tests/manual_animation_clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

/// The controller the meters read from, on a fake sound server, with no network.
class MeterRig
{
public:
    MeterRig()
    {
        m_network.start();
        zelvor::broadcast::BroadcasterDependencies dependencies;
        dependencies.audioBackend = std::make_shared<zelvor::audio::testing::FakeAudioBackend>();
        dependencies.clock = &m_clock;
        dependencies.settings = &m_settings;
        dependencies.keyring = &m_keyring;
        dependencies.networkPathSource = &m_path;
        dependencies.recordingsDirectory = m_dir.filePath(u"recordings"_s);
        dependencies.networkThread = &m_network;
        dependencies.isTestRun = true;
        m_controller =
            std::make_unique<zelvor::broadcast::BroadcasterState>(std::move(dependencies));
    }

    ~MeterRig()
    {
        m_controller.reset();
        m_network.quit();
        m_network.wait();
    }

    MeterRig(const MeterRig&) = delete;
    MeterRig& operator=(const MeterRig&) = delete;

    zelvor::broadcast::BroadcasterState& controller() { return *m_controller; }

private:
    QTemporaryDir m_dir;
    zelvor::common::SettingsStore m_settings{m_dir.filePath(u"settings.ini"_s)};
    zelvor::common::InMemorySecretStore m_secrets;
    zelvor::common::SystemClock m_clock;
    zelvor::common::testing::FakeKeyring m_keyringJobs{m_secrets};
    zelvor::common::KeyringSession m_keyring{m_keyringJobs, m_clock};
    zelvor::streaming::testing::FakeNetworkPathSource m_path;
    QThread m_network;
    std::unique_ptr<zelvor::broadcast::BroadcasterState> m_controller;
};

/// The three cards in a column as wide as the main window's, on screen.
struct MeterColumn
{
    explicit MeterColumn(zelvor::broadcast::BroadcasterState& controller)
        : levels(new zelvor::ui::LevelMeterView(controller)),
          loudness(new zelvor::ui::LoudnessMeterView(controller)),
          spectrum(new zelvor::ui::SpectrumView(controller))
    {
        auto* layout = new QVBoxLayout(&column);
        layout->setSpacing(16);
        layout->addWidget(levels);
        layout->addWidget(loudness);
        layout->addWidget(spectrum);
        column.resize(448, column.sizeHint().height());
        column.show();
        QCoreApplication::processEvents();
    }

    /// Hands the cards the readings of frame `frame`.
    void showReading(std::int64_t frame)
    {
        const auto phase = float(frame % 30);
        levels->showLevels(
            {-30.0F + phase, -31.0F + phase, -12.0F + phase / 3, -14.0F + phase / 3});
        loudness->showLoudness({-22.0F + phase / 3, -20.0F + phase / 5, -18.0F, 6.0F, false});
        for (std::size_t i = 0; i < bands.size(); ++i) {
            bands[i] = -10.0F - float(i) * 0.8F - 8.0F * std::abs(std::sin(float(i) + phase));
        }
        spectrum->showBands(bands);
    }

    QWidget column;
    zelvor::ui::LevelMeterView* levels;
    zelvor::ui::LoudnessMeterView* loudness;
    zelvor::ui::SpectrumView* spectrum;
    std::array<float, 64> bands{};
};

/// A fixed number of readings when ZELVOR_BENCH_READINGS says so.
void readingsFromEnvironment(benchmark::internal::Benchmark* benchmark)
{
    if (const int readings = qEnvironmentVariableIntValue("ZELVOR_BENCH_READINGS"); readings > 0) {
        benchmark->Iterations(readings);
    }
}

/// Reports the frames' times: median, 99th percentile, and the share of a core at 15 a second.
void report(benchmark::State& state, std::vector<double>& micros)
{
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double share) {
        return micros[std::min(micros.size() - 1, std::size_t(share * double(micros.size())))];
    };
    double total = 0.0;
    for (const double m : micros) {
        total += m;
    }
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    // 15 frames in a second of wall time: the share of one core.
    state.counters["cpu_percent_at_15fps"] = 15.0 * (total / double(micros.size())) / 1e4;
}

/// Times `paintOne(frame)` for every iteration, then reports the times.
template <typename PaintOne>
void timeEachReading(benchmark::State& state, PaintOne paintOne)
{
    std::int64_t frame = 0;
    std::vector<double> micros;
    micros.reserve(std::size_t(1) << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        paintOne(frame++);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    report(state, micros);
}

void metersPaintOneReadingWithGlides(benchmark::State& state)
{
    MeterRig rig;
    zelvor::test::ManualAnimationClock animationClock;
    MeterColumn meters(rig.controller());
    timeEachReading(state, [&](std::int64_t frame) {
        meters.showReading(frame);
        // The reading's own paint, then the animation clock's four frames until the next reading
        // (a fifteenth of a second later).
        animationClock.runFor(std::chrono::milliseconds(64), std::chrono::milliseconds(16));
    });
}
BENCHMARK(metersPaintOneReadingWithGlides)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(readingsFromEnvironment);

void metersPaintOneFrame(benchmark::State& state)
{
    const bool animated = zelvor::ui::Animations::enabled();
    zelvor::ui::Animations::setEnabled(false);
    MeterRig rig;
    MeterColumn meters(rig.controller());
    timeEachReading(state, [&](std::int64_t frame) {
        meters.showReading(frame);
        meters.column.repaint();
    });
    zelvor::ui::Animations::setEnabled(animated);
}
BENCHMARK(metersPaintOneFrame)->Unit(benchmark::kMicrosecond)->Apply(readingsFromEnvironment);

// ---- On a real display, in real time --------------------------------------------------------

constexpr auto kReadingInterval = std::chrono::microseconds(1'000'000 / 15);
constexpr auto kGlideStep = std::chrono::milliseconds(25);

/// CPU seconds used so far by the whole process and by the calling thread.
struct CpuSeconds
{
    double process = 0.0;
    double thread = 0.0;
};

CpuSeconds cpuSecondsNow()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return double(time.tv_sec) + double(time.tv_usec) / 1e6;
    };
    timespec thread{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
            double(thread.tv_sec) + double(thread.tv_nsec) / 1e9};
}

/// Runs the event loop for `span` of real time.
void runEventLoopFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

/// Runs the event loop until `done` holds, for at most five seconds.
template <typename Done>
bool runEventLoopUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        runEventLoopFor(std::chrono::milliseconds(20));
    }
    return true;
}

/// The CPU seconds per second of real time the process and its main thread spend while the event
/// loop runs for `span`.
CpuSeconds cpuPerSecondWhileRunning(std::chrono::milliseconds span)
{
    const CpuSeconds before = cpuSecondsNow();
    const auto start = std::chrono::steady_clock::now();
    runEventLoopFor(span);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const CpuSeconds after = cpuSecondsNow();
    return {(after.process - before.process) / elapsed, (after.thread - before.thread) / elapsed};
}

/// Measures `window` shown, then minimised, for a span each, and reports both and the difference.
void measureShownAndMinimised(benchmark::State& state, QWidget& window)
{
    if (QGuiApplication::platformName() != u"xcb"_s) {
        state.SkipWithError("needs an X display: run it with QT_QPA_PLATFORM=xcb under the test "
                            "script's peers (scripts/test.sh --with-peers)");
        return;
    }
    const int spanSeconds = qEnvironmentVariableIntValue("ZELVOR_BENCH_DISPLAY_SPAN_S");
    const auto span = std::chrono::seconds(spanSeconds > 0 ? spanSeconds : 20);
    for ([[maybe_unused]] auto _ : state) {
        window.showNormal();
        if (!runEventLoopUntil(
                [&] { return window.windowHandle() && window.windowHandle()->isExposed(); })) {
            state.SkipWithError("the window did not come onto the screen");
            return;
        }
        runEventLoopFor(std::chrono::seconds(2));
        const CpuSeconds shown = cpuPerSecondWhileRunning(span);
        window.showMinimized();
        if (!runEventLoopUntil([&] { return !window.windowHandle()->isExposed(); })) {
            state.SkipWithError("the window could not be minimised");
            return;
        }
        runEventLoopFor(std::chrono::seconds(2));
        const CpuSeconds minimised = cpuPerSecondWhileRunning(span);
        state.counters["shown_cpu_per_s"] = shown.process;
        state.counters["minimised_cpu_per_s"] = minimised.process;
        state.counters["adds_cpu_per_s"] = shown.process - minimised.process;
        state.counters["shown_main_cpu_per_s"] = shown.thread;
        state.counters["adds_main_cpu_per_s"] = shown.thread - minimised.thread;
    }
}

/// The level and loudness cards, as the main window shows them while live, and the spectrum's
/// when asked for, in a window of their own that a timer feeds a reading every fifteenth of a
/// second.
struct LiveMeters
{
    LiveMeters(zelvor::broadcast::BroadcasterState& controller, bool withSpectrum)
        : levels(new zelvor::ui::LevelMeterView(controller)),
          loudness(new zelvor::ui::LoudnessMeterView(controller)),
          spectrum(withSpectrum ? new zelvor::ui::SpectrumView(controller) : nullptr)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setSpacing(16);
        layout->addWidget(levels);
        layout->addWidget(loudness);
        if (spectrum != nullptr) {
            layout->addWidget(spectrum);
        }
        window.resize(448, window.sizeHint().height());
        readings.setTimerType(Qt::PreciseTimer);
        readings.setInterval(
            std::chrono::duration_cast<std::chrono::milliseconds>(kReadingInterval));
        QObject::connect(&readings, &QTimer::timeout, &window, [this] {
            const auto phase = float(frame++ % 30);
            levels->showLevels(
                {-30.0F + phase, -31.0F + phase, -12.0F + phase / 3, -14.0F + phase / 3});
            loudness->showLoudness({-22.0F + phase / 3, -20.0F + phase / 5, -18.0F, 6.0F, false});
            if (spectrum != nullptr) {
                for (std::size_t i = 0; i < bands.size(); ++i) {
                    bands[i] =
                        -10.0F - float(i) * 0.8F - 8.0F * std::abs(std::sin(float(i) + phase));
                }
                spectrum->showBands(bands);
            }
        });
        readings.start();
    }

    QWidget window;
    zelvor::ui::LevelMeterView* levels;
    zelvor::ui::LoudnessMeterView* loudness;
    zelvor::ui::SpectrumView* spectrum;
    std::array<float, 64> bands{};
    QTimer readings;
    std::int64_t frame = 0;
};

void metersOnTheDisplay(benchmark::State& state)
{
    const bool animated = zelvor::ui::Animations::enabled();
    zelvor::ui::Animations::setEnabled(true);
    MeterRig rig;
    LiveMeters meters(rig.controller(), state.range(0) != 0);
    measureShownAndMinimised(state, meters.window);
    zelvor::ui::Animations::setEnabled(animated);
}
// The argument: with the spectrum (1) or without (0).
BENCHMARK(metersOnTheDisplay)->Unit(benchmark::kSecond)->Iterations(1)->Arg(0)->Arg(1);

/// A stand-in for meters' parts that paints the least there is: what it is asked to repaint, in
/// one colour. It stands in for one part, or for all the parts of one card (one widget for the
/// card's rows), each part a piece of it.
class PlainPart final : public QWidget
{
public:
    /// What a piece stands in for: a bar row (its bar moves at every step), a figure cell (it
    /// changes with the read-outs) or the spectrum's graph (all of it moves at every step).
    enum class Kind
    {
        barRow,
        figure,
        graph
    };

    struct Piece
    {
        QRect rect; // in the part
        Kind kind;
    };

    PlainPart(const QRect& geometry, std::vector<Piece> pieces, QWidget* parent)
        : QWidget(parent), m_pieces(std::move(pieces))
    {
        setGeometry(geometry);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    /// Marks what a glide's step at its end repaints.
    void stepMoved()
    {
        for (const Piece& piece : m_pieces) {
            if (piece.kind == Kind::barRow) {
                // The track between the letter and the read-out, most of the way.
                update(piece.rect.x() + 20,
                       piece.rect.y(),
                       (piece.rect.width() - 80) * 3 / 4,
                       piece.rect.height());
            } else if (piece.kind == Kind::graph) {
                update(piece.rect);
            }
        }
    }

    /// Marks every piece whole (the read-outs change).
    void wholeMoved()
    {
        for (const Piece& piece : m_pieces) {
            update(piece.rect);
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        for (const QRect& rect : event->region()) {
            painter.fillRect(rect, Qt::darkGreen);
        }
    }

private:
    std::vector<Piece> m_pieces;
};

/// The live meters' window with each bar row and figure cell replaced by a plain part of its
/// place and size (or, with `perCard`, one plain part for each card's, over all of them),
/// repainted on the meters' schedule: with two pictures a reading, the bars at the reading (where
/// the last glide ends) and the whole rows 25 ms later (the glide's first step, with which the
/// read-outs change); with one, the whole rows at the reading (the meters without glides).
struct PlainMeters
{
    PlainMeters(QWidget& meters, int picturesPerReading, bool perCard)
    {
        window.resize(meters.size());
        // The parts by the card they are in, in window coordinates.
        std::vector<std::pair<const QWidget*, std::vector<PlainPart::Piece>>> groups;
        for (const QWidget* part : meters.findChildren<QWidget*>()) {
            std::optional<PlainPart::Kind> kind;
            if (part->inherits("zelvor::ui::MeterBarRow")) {
                kind = PlainPart::Kind::barRow;
            } else if (part->inherits("zelvor::ui::LoudnessFigureCell")) {
                kind = PlainPart::Kind::figure;
            } else if (part->inherits("zelvor::ui::SpectrumGraph")) {
                kind = PlainPart::Kind::graph;
            }
            if (!kind) {
                continue;
            }
            const QWidget* card = part;
            while (perCard && card->parentWidget() != &meters) {
                card = card->parentWidget();
            }
            const QRect rect(part->mapTo(&meters, QPoint(0, 0)), part->size());
            const auto group = std::find_if(
                groups.begin(), groups.end(), [card](const auto& g) { return g.first == card; });
            if (group == groups.end()) {
                groups.push_back({card, {{rect, *kind}}});
            } else {
                group->second.push_back({rect, *kind});
            }
        }
        for (auto& [card, pieces] : groups) {
            QRect bounds;
            for (const PlainPart::Piece& piece : pieces) {
                bounds = bounds.united(piece.rect);
            }
            for (PlainPart::Piece& piece : pieces) {
                piece.rect.translate(-bounds.topLeft());
            }
            parts.push_back(new PlainPart(bounds, std::move(pieces), &window));
        }
        readings.setTimerType(Qt::PreciseTimer);
        readings.setInterval(
            std::chrono::duration_cast<std::chrono::milliseconds>(kReadingInterval));
        step.setTimerType(Qt::PreciseTimer);
        step.setSingleShot(true);
        QObject::connect(&readings, &QTimer::timeout, &window, [this, picturesPerReading] {
            if (window.isMinimized()) {
                return; // as the meters, which show a reading at once off the screen
            }
            for (PlainPart* part : parts) {
                if (picturesPerReading == 1) {
                    part->wholeMoved();
                } else {
                    part->stepMoved();
                }
            }
            if (picturesPerReading != 1) {
                step.start(kGlideStep);
            }
        });
        QObject::connect(&step, &QTimer::timeout, &window, [this] {
            for (PlainPart* part : parts) {
                part->wholeMoved();
            }
        });
        readings.start();
    }

    QWidget window;
    std::vector<PlainPart*> parts;
    QTimer readings;
    QTimer step;
};

void qtLeastForTheMetersPixels(benchmark::State& state)
{
    MeterRig rig;
    LiveMeters meters(rig.controller(), state.range(1) != 0);
    meters.readings.stop();
    meters.window.layout()->activate();
    PlainMeters plain(meters.window, int(state.range(0)), state.range(2) != 0);
    if (plain.parts.empty()) {
        state.SkipWithError("no meter parts found to stand in for");
        return;
    }
    measureShownAndMinimised(state, plain.window);
}
// The arguments: pictures per reading, with the spectrum's graph (1) or without (0), and a plain
// widget for each part (0) or for each card (1).
BENCHMARK(qtLeastForTheMetersPixels)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Args({2, 0, 0})
    ->Args({2, 0, 1})
    ->Args({1, 0, 0})
    ->Args({2, 1, 0});

} // namespace
