// How fast a recording is exported: a minute of the recorder's 48000 Hz stereo float audio to
// 16-bit WAV and to M4A (AAC), through the same call the recordings window makes, from and to a
// temporary folder. The counter "audio_x" is seconds of audio per second of wall time.

#include "recordings/recording_export.h"
#include "recordings/testing/recording_fixture.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::StringLiterals;
using zelvor::recordings::ExportFormat;

constexpr double kSeconds = 60.0;

void exportOneMinute(benchmark::State& state, ExportFormat format)
{
    QTemporaryDir folder;
    const QString source = folder.filePath(u"Recording.caf"_s);
    if (!zelvor::recordings::testing::writeToneRecording(source, kSeconds)) {
        state.SkipWithError("the recording could not be written");
        return;
    }
    const QString destination =
        folder.filePath(u"Export."_s + zelvor::recordings::fileExtension(format));
    for (auto _ : state) {
        const auto done = zelvor::recordings::exportRecording(source, destination, format);
        if (!done) {
            state.SkipWithError(done.error().description.toUtf8().constData());
            return;
        }
    }
    state.counters["audio_x"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void exportToWav(benchmark::State& state)
{
    exportOneMinute(state, ExportFormat::wav);
}
void exportToM4a(benchmark::State& state)
{
    exportOneMinute(state, ExportFormat::m4a);
}

BENCHMARK(exportToWav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(exportToM4a)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
