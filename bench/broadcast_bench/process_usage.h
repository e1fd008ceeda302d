#pragma once

// What the benchmark's own process uses while it broadcasts: CPU time (the whole process's and
// each thread name's), context switches and the resident set, from the clocks and /proc/self;
// and the figures they become.

#include <QByteArray>

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace zelvor::bench::broadcast {

using SteadyClock = std::chrono::steady_clock;

/// Figures by name, published to the benchmark's counters once chosen.
using Figures = std::map<std::string, double>;

// The benchmark's listeners name their threads so, to be left out of the broadcast's figures.
constexpr const char* kListenerThreadName = "bench-listener";
// The recorder's writer: the benchmark records the processed audio for ffmpeg, which a broadcast
// does not need, so its thread counts only for itself.
constexpr const char* kRecorderThreadName = "zelvor-record";

double seconds(const timespec& time);

double processCpuSeconds();

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to);

/// A "VmRSS"/"VmHWM"-style line of /proc/self/status in MiB; -1 when it cannot be read.
double statusMiB(const QByteArray& field);

/// Starts the peak resident set (VmHWM) anew from the present one.
bool resetPeakResidentSet();

/// What the threads of one name (all three encoders share theirs) used so far.
struct ThreadUse
{
    double cpuSeconds = 0;
    std::int64_t voluntarySwitches = 0;
    std::int64_t involuntarySwitches = 0;
};

/// Every live thread of this process by name: CPU time from schedstat (nanoseconds, unlike the
/// clock ticks of stat) and the context switches from status. Threads that ended in between are
/// missing from both snapshots, so a difference covers the threads that live at its end.
std::map<std::string, ThreadUse> threadUse();

/// Per audio-second, from `before` to `after`: each thread name's CPU ("thread_cpu_<name>") and
/// voluntary context switches ("thread_vcsw_<name>"), and the context switches of the process
/// without the benchmark's listeners and the recorder's writer ("vcsw_per_audio_s",
/// "ivcsw_per_audio_s").
void reportThreads(Figures& figures,
                   const std::map<std::string, ThreadUse>& before,
                   const std::map<std::string, ThreadUse>& after,
                   double audioSeconds);

void publish(benchmark::State& state, const Figures& figures);

} // namespace zelvor::bench::broadcast
