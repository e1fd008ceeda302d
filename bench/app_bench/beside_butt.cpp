// The application beside BUTT (Debian's butt package), the streamer with a window and a level
// meter that users compare it with: both streaming one MP3 128 kbit/s stream of the same capture
// to the same icecast2, each with its window shown, one at a time in interleaved rounds. It runs
// as the other benchmarks of this program do (see idle_and_window.cpp): in a network namespace of
// its own, under scripts/test.sh --with-peers, on a Release build:
//     unshare -n sh -c 'ip link set lo up;
//         scripts/test.sh --with-peers build/release/bench/zelvor_app_bench
//         --benchmark_filter=besideButt'

#include "app_bench/side_by_side.h"
#include "support/icecast_status.h"

#include <QString>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace zelvor::bench::app {
namespace {

using namespace Qt::StringLiterals;

/// One run of Debian's BUTT: an FLTK program with a level meter, which captures through
/// PortAudio and ALSA's PulseAudio plugin (its "pulse" device, pointed at the monitor of the
/// sound server's output by PULSE_SOURCE) and streams MP3 (cbr 128 kbit/s, 44100 Hz, LAME
/// quality 2, joint stereo) to one mount of the icecast2 peer. Joint stereo ("stereo_mode = 1",
/// which BUTT hands to LAME as its mode 1) is what the application's encoder uses: BUTT's
/// default, plain stereo, spares LAME the mid/side analysis, about a quarter of its work, and
/// would compare two different streams. Its window shows on the peers' X server, and it
/// connects as it starts; no command server.
class Butt final : public PeerStreamer
{
public:
    explicit Butt(const Peers& peer)
        : PeerStreamer(u"butt.log"_s), m_peer(peer),
          m_mount(u"/butt-%1.mp3"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces)))
    {}

    bool start() override
    {
        // The server and its stream information are sections named in [main]; a recording, never
        // started, would go to the folder.
        const QString configuration = writeConfiguration(
            u"buttrc"_s,
            u"[main]\nserver = bench\nsrv_ent = bench\nicy = bench\nicy_ent = bench\n"
            "num_of_srv = 1\nnum_of_icy = 1\nconnect_at_startup = 1\nforce_reconnecting = 1\n"
            "check_for_update = 0\nstart_agent = 0\nminimize_to_tray = 0\nlog_file =\n"
            "gain = 1.0\n\n"
            "[audio]\ndevice = pulse\nsamplerate = 44100\nbitrate = 128\nchannel = 2\n"
            "codec = mp3\nbuffer_ms = 50\n\n"
            "[record]\nfolder = %1/\n\n"
            "[gui]\nremember_pos = 0\nstart_minimized = 0\n\n"
            "[mp3_codec_stream]\nenc_quality = 2\nstereo_mode = 1\nbitrate_mode = 0\n\n"
            "[bench]\naddress = %2\nport = %3\npassword = %4\ntype = 1\ntls = 0\n"
            "cert_hash =\nmount = %5\nusr = source\n\n"
            "[bench]\npub = 0\ndescription =\ngenre =\nurl =\nirc =\nicq =\naim =\n"_s
                .arg(folder(), m_peer.icecastHost)
                .arg(m_peer.icecastPort)
                .arg(m_peer.sourcePassword, m_mount.mid(1)));
        if (configuration.isEmpty()) {
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Its settings (FLTK's included) in its folder, not the user's home.
        environment.insert(u"HOME"_s, folder());
        environment.insert(u"PULSE_SOURCE"_s, m_peer.sink + u".monitor"_s);
        return startProcess(u"butt"_s, {u"-x"_s, u"-c"_s, configuration}, environment);
    }

    bool streaming() const override
    {
        return zelvor::test::mountStatus(m_peer.icecastHost, m_peer.icecastPort, m_mount)
            .has_value();
    }

private:
    Peers m_peer;
    QString m_mount;
};

// besideButt: the application and BUTT (the Debian package), one at a time, in interleaved rounds
// on the same machine, on the same capture and to the same icecast2: the programme plays into the
// sound server's output and each program captures its monitor, streaming MP3 128 kbit/s at
// 44100 Hz (LAME quality 2 and joint stereo both) to a mount of its own, its window shown. Each of
// ZELVOR_APP_BENCH_ROUNDS rounds (default 3) measures, one after the other (the programs' order
// moving on by one each round), for ZELVOR_APP_BENCH_ROUND_S seconds each (default 60), a few
// seconds after the stream is up:
// - "butt": BUTT, from the moment its mount is on the server, its window and level meter shown;
// - "app_mp3": the application (launched for the round and ended after it) with one MP3
//   destination, its main window shown and tall enough for every card (its meters moving), every
//   processing stage and the loudness normalisation off;
// - "before_mp3": when ZELVOR_APP_BENCH_BEFORE names another build of the application, that build
//   as in "app_mp3".
// CPU is utime + stime of every thread of the program's own process, per second of the span.
// "<span>_cpu_per_audio_s" is the median over the rounds; "<span>_over_butt" the span's median
// over BUTT's; "load_1min" the mean 1-minute load average of the machine over the spans. Each
// span's CPU by thread and the machine's load go to the standard error, as in besideDarkice.
void besideButt(benchmark::State& state)
{
    const std::array codecs{kBroadcastCodecs[0]};
    compare(state,
            {u"butt"_s,
             [](const Peers& peer) { return std::make_unique<Butt>(peer); },
             codecs,
             "app_mp3",
             ApplicationSpans::shownOnly,
             "before_mp3"});
}
BENCHMARK(besideButt)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace zelvor::bench::app
