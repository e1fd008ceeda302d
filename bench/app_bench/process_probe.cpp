/*
 * Turns the text that Linux keeps under /proc into CPU, memory and thread figures for one process.
 * statFields and statusNumber parse the two file formats, and ProcessProbe points them at its
 * process and its tasks. A caller takes threadSamples before and after a span and subtracts them
 * with threadsBetween. The result goes to voluntarySwitches for a total or to byThreadName for a
 * printable line. The probe keeps just a path, so each call reads the files afresh.
 */
#include "app_bench/process_probe.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zelvor::bench::app {

using namespace Qt::StringLiterals;

std::pair<QByteArrayList, QByteArray> statFields(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = file.readAll();
    const qsizetype open = line.indexOf('(');
    // The name may itself hold spaces and parentheses, so its end is the last ')' of the line.
    // From "42 (a) b) S 1" the name is "a) b" and the fields start at "S"; splitting the whole
    // line at spaces would shift the numbers.
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open) {
        return {};
    }
    return {line.mid(close + 2).split(' '), line.mid(open + 1, close - open - 1)};
}

double cpuSecondsOf(const QByteArrayList& fields)
{
    // utime and stime are fields 14 and 15 of the line: 11 and 12 counted from the state.
    if (fields.size() < 13) {
        return 0;
    }
    // The counters are in clock ticks. At 100 ticks per second, a utime of 150 and a stime of 50
    // give 2 seconds.
    static const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticksPerSecond;
}

double statusNumber(const QString& path, const QByteArray& name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // With the colon and the match at the line's start, "voluntary_ctxt_switches" does not pick up
    // the "nonvoluntary_ctxt_switches" line.
    const QByteArray prefix = name + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            // Drops the padding and the unit: "VmRSS:   20480 kB" gives 20480.
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble();
        }
    }
    return -1;
}

ProcessProbe::ProcessProbe(qint64 pid) : m_proc(u"/proc/%1"_s.arg(pid)) {}

double ProcessProbe::cpuSeconds() const
{
    // An unreadable file gives 0 here, not the -1 of residentMiB, so a difference taken across the
    // process's end comes out negative.
    return cpuSecondsOf(statFields(m_proc + u"/stat"_s).first);
}

double ProcessProbe::residentMiB() const
{
    const double kib = statusNumber(m_proc + u"/status"_s, "VmRSS");
    // The -1 is passed on unscaled, so that a caller can still tell it from a size.
    return kib < 0 ? -1 : kib / 1024.0;
}

int ProcessProbe::threads() const
{
    return static_cast<int>(statusNumber(m_proc + u"/status"_s, "Threads"));
}

Threads ProcessProbe::threadSamples() const
{
    Threads threads;
    const QStringList tids = QDir(m_proc + u"/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tids) {
        const QString task = m_proc + u"/task/"_s + tid;
        const auto [fields, name] = statFields(task + u"/stat"_s);
        const double switches = statusNumber(task + u"/status"_s, "voluntary_ctxt_switches");
        // A thread can end between the listing and these reads. It is then left out, as a zero
        // sample would look like a counter that ran backwards.
        if (!fields.isEmpty() && switches >= 0) {
            threads.insert(tid.toUtf8(),
                           {name, cpuSecondsOf(fields), static_cast<std::int64_t>(switches)});
        }
    }
    return threads;
}

Threads threadsBetween(const Threads& before, const Threads& after)
{
    Threads between;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const ThreadSample earlier = before.value(it.key(), ThreadSample{it->name, 0, 0});
        between.insert(it.key(),
                       {it->name,
                        it->cpuSeconds - earlier.cpuSeconds,
                        it->voluntarySwitches - earlier.voluntarySwitches});
    }
    return between;
}

std::int64_t voluntarySwitches(const Threads& threads)
{
    std::int64_t total = 0;
    for (const ThreadSample& thread : threads) {
        total += thread.voluntarySwitches;
    }
    return total;
}

/// The CPU seconds and voluntary context switches per second of each thread name, largest CPU
/// first, as one line.
std::string byThreadName(const Threads& threads, double seconds)
{
    // Threads that share a name are summed into one entry; a new entry starts from zero.
    QMap<QByteArray, ThreadSample> byName;
    for (const ThreadSample& thread : threads) {
        ThreadSample& sum = byName[thread.name];
        sum.name = thread.name;
        sum.cpuSeconds += thread.cpuSeconds;
        sum.voluntarySwitches += thread.voluntarySwitches;
    }
    std::vector<ThreadSample> sorted(byName.begin(), byName.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.cpuSeconds > b.cpuSeconds;
    });
    std::string line;
    for (const ThreadSample& thread : sorted) {
        char figures[64];
        // The CPU figure is the total over the span, while the switches are divided by its length,
        // so seconds must not be zero.
        std::snprintf(figures,
                      sizeof figures,
                      " %.2f s %.1f/s",
                      thread.cpuSeconds,
                      static_cast<double>(thread.voluntarySwitches) / seconds);
        line += (line.empty() ? "" : ", ") + thread.name.toStdString() + figures;
    }
    return line;
}

/// Least-squares slope of (x, y) pairs; 0 with fewer than two.
double slope(const std::vector<std::pair<double, double>>& points)
{
    if (points.size() < 2) {
        return 0;
    }
    // The means come first because both sums below are taken around them. For (0, 10), (1, 12),
    // (2, 14) the means are 1 and 12, the covariance sum 4, the variance sum 2 and the slope 2.
    double meanX = 0;
    double meanY = 0;
    for (const auto& [x, y] : points) {
        meanX += x;
        meanY += y;
    }
    meanX /= static_cast<double>(points.size());
    meanY /= static_cast<double>(points.size());
    double covariance = 0;
    double variance = 0;
    for (const auto& [x, y] : points) {
        covariance += (x - meanX) * (y - meanY);
        variance += (x - meanX) * (x - meanX);
    }
    // Points that all share one x have no slope and would divide by zero.
    return variance > 0 ? covariance / variance : 0;
}

} // namespace zelvor::bench::app
