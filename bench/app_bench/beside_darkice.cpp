// The application beside DarkIce (Debian's darkice package), the program it is measured against:
// both on the same capture and codecs, to the same icecast2, one at a time in interleaved rounds.
// It runs as the other benchmarks of this program do (see idle_and_window.cpp): in a network
// namespace of its own, under scripts/test.sh --with-peers, on a Release build:
//     unshare -n sh -c 'ip link set lo up;
//         scripts/test.sh --with-peers build/release/bench/zelvor_app_bench
//         --benchmark_filter=besideDarkice'

#include "app_bench/side_by_side.h"
#include "support/icecast_status.h"

#include <QString>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>

namespace zelvor::bench::app {
namespace {

using namespace Qt::StringLiterals;

/// One run of Debian's DarkIce, the peer the application is measured against: it captures the
/// monitor of the sound server's output through PulseAudio (16-bit stereo at 48000 Hz) and
/// streams Opus (abr 128 kbit/s, 48000 Hz) and MP3 (cbr 128 kbit/s, 44100 Hz, LAME quality 0.75)
/// to two mounts of the icecast2 peer.
class DarkIce final : public PeerStreamer
{
public:
    explicit DarkIce(const Peers& peer) : PeerStreamer(u"darkice.log"_s), m_peer(peer)
    {
        const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_mounts = {u"/darkice-%1.ogg"_s.arg(run), u"/darkice-%1.mp3"_s.arg(run)};
    }

    bool start() override
    {
        const auto output =
            [&](int index, const char* format, const char* mode, int rate, const QString& mount) {
                return u"[icecast2-%1]\nformat = %2\nbitrateMode = %3\nbitrate = 128\n"
                       "quality = 0.75\nsampleRate = %4\nchannel = 2\nserver = %5\nport = %6\n"
                       "password = %7\nmountPoint = %8\nname = DarkIce\npublic = no\n\n"_s
                           .arg(index)
                           .arg(QLatin1StringView(format), QLatin1StringView(mode))
                           .arg(rate)
                           .arg(m_peer.icecastHost)
                           .arg(m_peer.icecastPort)
                           .arg(m_peer.sourcePassword, mount.mid(1));
            };
        const QString configuration = writeConfiguration(
            u"darkice.cfg"_s,
            u"[general]\nduration = 0\nbufferSecs = 2\nreconnect = yes\nrealtime = no\n\n"
            "[input]\ndevice = pulseaudio\nsampleRate = 48000\nbitsPerSample = 16\nchannel = 2\n"
            "paSourceName = %1.monitor\n\n"_s.arg(m_peer.sink) +
                output(0, "opus", "abr", 48000, m_mounts[0]) +
                output(1, "mp3", "cbr", 44100, m_mounts[1]));
        return !configuration.isEmpty() && startProcess(u"darkice"_s,
                                                        {u"-v"_s, u"1"_s, u"-c"_s, configuration},
                                                        QProcessEnvironment::systemEnvironment());
    }

    bool streaming() const override
    {
        return std::all_of(m_mounts.begin(), m_mounts.end(), [&](const QString& mount) {
            return zelvor::test::mountStatus(m_peer.icecastHost, m_peer.icecastPort, mount)
                .has_value();
        });
    }

private:
    Peers m_peer;
    std::array<QString, 2> m_mounts;
};

// besideDarkice: the application and DarkIce (the Debian package), one at a time, in interleaved
// rounds on the same machine, on the same capture and to the same icecast2: the programme plays
// into the sound server's output and each program captures its monitor, streaming Opus 128 kbit/s
// at 48000 Hz and MP3 128 kbit/s at 44100 Hz to two mounts of its own. The application streams
// with its MP3 destination first (the primary), its main window shown and tall enough for every
// card (its meters moving). Each of ZELVOR_APP_BENCH_ROUNDS rounds (default 3) measures, one
// after the other (the programs' order moving on by one each round), for ZELVOR_APP_BENCH_ROUND_S
// seconds each (default 60), a few seconds after the streams are up:
// - "darkice": DarkIce, from the moment both its mounts are on the server;
// - "app": the application (launched for the round and ended after it) broadcasting, every
//   processing stage and the loudness normalisation off;
// - "app_hidden": the same with the main window minimised (unmapped), so that no meter is drawn;
// - "app_spectrum": the window shown again, with the spectrum analyser;
// - "app_processing": the spectrum hidden again, the processing as it is by default (gate,
//   compressor and limiter on, equaliser and normalisation off);
// - "before": when ZELVOR_APP_BENCH_BEFORE names another build of the application, that build
//   as in "app", to compare two builds with DarkIce in one run.
// CPU is utime + stime of every thread of the program's own process, per second of the span.
// "<span>_cpu_per_audio_s" is the median over the rounds; "<span>_over_darkice" the span's median
// over DarkIce's; "load_1min" the mean 1-minute load average of the machine over the spans.
// Each span's CPU by thread (CPU seconds per second) and the machine's load before and after it
// go to the standard error, and the median round's split of each span at the end.
void besideDarkice(benchmark::State& state)
{
    // MP3 first: the primary, at 44100 Hz; Opus the secondary, at 48000 Hz.
    const std::array codecs{kBroadcastCodecs[0], kBroadcastCodecs[2]};
    compare(state,
            {u"darkice"_s,
             [](const Peers& peer) { return std::make_unique<DarkIce>(peer); },
             codecs,
             "app",
             ApplicationSpans::every,
             "before"});
}
BENCHMARK(besideDarkice)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace zelvor::bench::app
