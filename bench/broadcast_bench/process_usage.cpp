/*
 * Reads this process's CPU time, memory and per-thread use from the system clocks and /proc/self,
 * and turns the thread use into named figures. Thread use is a snapshot of running totals, so a
 * measurement needs one snapshot before and one after; the report subtracts them and divides by
 * the seconds of audio. The figures gather in a map first and reach the benchmark's counters in a
 * separate step.
 */
#include "broadcast_bench/process_usage.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace zelvor::bench::broadcast {

using namespace Qt::StringLiterals;

namespace {

/// The first line of a /proc file, or empty.
QByteArray firstLine(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray();
}

} // namespace

double seconds(const timespec& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return seconds(now);
}

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double statusMiB(const QByteArray& field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The colon makes the whole field name match, not just its beginning. A line "VmRSS:   204800
    // kB" gives 204800 / 1024 = 200 MiB.
    const QByteArray prefix = field + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            const QByteArray kib = line.mid(prefix.size()).trimmed().split(' ').value(0);
            return kib.toDouble() / 1024.0;
        }
    }
    return -1;
}

bool resetPeakResidentSet()
{
    QFile clearRefs(u"/proc/self/clear_refs"_s);
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

std::map<std::string, ThreadUse> threadUse()
{
    std::map<std::string, ThreadUse> use;
    for (const QString& tid :
         QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = u"/proc/self/task/"_s + tid;
        // Threads that share a name add up in one entry. The kernel keeps at most 15 characters of
        // a name, so a name that is compared later has to fit in that.
        ThreadUse& entry = use[firstLine(folder + u"/comm"_s).toStdString()];
        entry.cpuSeconds +=
            firstLine(folder + u"/schedstat"_s).split(' ').value(0).toDouble() * 1e-9;
        QFile status(folder + u"/status"_s);
        // The thread may have ended since the directory was listed; what was read of it so far
        // stays in the entry.
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            // simplified() turns the tab after the field's name into a space, so the split gives
            // name and number.
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.value(0) == "voluntary_ctxt_switches:") {
                entry.voluntarySwitches += parts.value(1).toLongLong();
            } else if (parts.value(0) == "nonvoluntary_ctxt_switches:") {
                entry.involuntarySwitches += parts.value(1).toLongLong();
            }
        }
    }
    return use;
}

void reportThreads(Figures& figures,
                   const std::map<std::string, ThreadUse>& before,
                   const std::map<std::string, ThreadUse>& after,
                   double audioSeconds)
{
    std::int64_t voluntary = 0;
    std::int64_t involuntary = 0;
    for (const auto& [name, end] : after) {
        if (name == kListenerThreadName) {
            continue;
        }
        const auto start = before.find(name);
        // A name that first appears in the later snapshot counts from zero.
        const ThreadUse begin = start != before.end() ? start->second : ThreadUse{};
        std::string key = name;
        std::replace(key.begin(), key.end(), ' ', '_');
        // For example, 1.5 s of CPU over 30 s of audio gives 0.05.
        figures["thread_cpu_" + key] = (end.cpuSeconds - begin.cpuSeconds) / audioSeconds;
        figures["thread_vcsw_" + key] =
            static_cast<double>(end.voluntarySwitches - begin.voluntarySwitches) / audioSeconds;
        // Comes after the per-thread figures, so the recorder's writer keeps its own and stays out
        // of the totals.
        if (name == kRecorderThreadName) {
            continue;
        }
        voluntary += end.voluntarySwitches - begin.voluntarySwitches;
        involuntary += end.involuntarySwitches - begin.involuntarySwitches;
    }
    figures["vcsw_per_audio_s"] = static_cast<double>(voluntary) / audioSeconds;
    figures["ivcsw_per_audio_s"] = static_cast<double>(involuntary) / audioSeconds;
}

void publish(benchmark::State& state, const Figures& figures)
{
    for (const auto& [name, value] : figures) {
        state.counters[name] = value;
    }
}

} // namespace zelvor::bench::broadcast
