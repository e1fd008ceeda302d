// The main window's meters painting together, as they do 15 times a second while live: new
// levels, loudness figures and 64 spectrum bands each frame, then one synchronous paint of the
// three cards at the main window's width on the offscreen platform. The time of one frame; at 15
// frames a second, CPU share = 15 × that time.

#include "audio/testing/fake_audio_backend.h"
#include "broadcast/broadcaster_state.h"
#include "common/clock.h"
#include "common/in_memory_secret_store.h"
#include "common/settings_store.h"
#include "streaming/testing/fake_network_path_source.h"
#include "ui/meters/level_meter_view.h"
#include "ui/meters/loudness_meter_view.h"
#include "ui/meters/spectrum_view.h"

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

void metersPaintOneFrame(benchmark::State& state)
{
    QTemporaryDir dir;
    zelvor::common::SettingsStore settings(dir.filePath(u"settings.ini"_s));
    zelvor::common::InMemorySecretStore secrets;
    zelvor::common::SystemClock clock;
    zelvor::streaming::testing::FakeNetworkPathSource path;
    QThread network;
    network.start();
    zelvor::broadcast::BroadcasterDependencies dependencies;
    dependencies.audioBackend = std::make_shared<zelvor::audio::testing::FakeAudioBackend>();
    dependencies.clock = &clock;
    dependencies.settings = &settings;
    dependencies.secrets = &secrets;
    dependencies.networkPathSource = &path;
    dependencies.recordingsDirectory = dir.filePath(u"recordings"_s);
    dependencies.networkThread = &network;
    dependencies.isTestRun = true;
    auto controller =
        std::make_unique<zelvor::broadcast::BroadcasterState>(std::move(dependencies));

    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setSpacing(16);
    auto* levels = new zelvor::ui::LevelMeterView(*controller);
    auto* loudness = new zelvor::ui::LoudnessMeterView(*controller);
    auto* spectrum = new zelvor::ui::SpectrumView(*controller);
    layout->addWidget(levels);
    layout->addWidget(loudness);
    layout->addWidget(spectrum);
    column.resize(448, column.sizeHint().height());
    column.show();
    QCoreApplication::processEvents();

    std::array<float, 64> bands{};
    std::int64_t frame = 0;
    std::vector<double> micros;
    micros.reserve(std::size_t(1) << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto phase = float(frame++ % 30);
        levels->showLevels(
            {-30.0F + phase, -31.0F + phase, -12.0F + phase / 3, -14.0F + phase / 3});
        loudness->showLoudness({-22.0F + phase / 3, -20.0F + phase / 5, -18.0F, 6.0F, false});
        for (std::size_t i = 0; i < bands.size(); ++i) {
            bands[i] = -10.0F - float(i) * 0.8F - 8.0F * std::abs(std::sin(float(i) + phase));
        }
        spectrum->showBands(bands);
        column.repaint();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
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
    network.quit();
    network.wait();
}
BENCHMARK(metersPaintOneFrame)->Unit(benchmark::kMicrosecond);

} // namespace
