// The main window's meters painting together, as they do 15 times a second while live: new
// levels, loudness figures and 64 spectrum bands each frame, then one synchronous paint of the
// three cards at the main window's width on the offscreen platform. The time of one frame; at 15
// frames a second, CPU share = 15 × that time.
//
// metersPaintOneFrame paints each reading settled (animations off), the whole column at once.
// metersPaintOneReadingWithGlides paints a reading as the window does: its bars glide to it on
// the animation clock, whose frames (16 ms apart, four between two readings) repaint what moved;
// the time of one reading and its glide frames.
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
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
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

} // namespace
