#pragma once

// The application's process seen from outside, through /proc, while it runs: CPU time, resident
// set, threads and their voluntary context switches.

#include <QByteArray>
#include <QByteArrayList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelvor::bench::app {

/// The fields of a /proc/<pid>[/task/<tid>]/stat line after the command's name, starting with
/// the state (field 3), and the name; empty when it cannot be read.
std::pair<QByteArrayList, QByteArray> statFields(const QString& path);

/// utime + stime of a stat line's fields, in seconds; 0 when they are missing.
double cpuSecondsOf(const QByteArrayList& fields);

/// A "Name:  value ..." line's number from a /proc status file; -1 when it is missing.
double statusNumber(const QString& path, const QByteArray& name);

/// One thread at one moment.
struct ThreadSample
{
    QByteArray name;
    double cpuSeconds = 0;
    std::int64_t voluntarySwitches = 0;
};

/// The threads alive at one moment, by thread id.
using Threads = QMap<QByteArray, ThreadSample>;

/// What /proc tells of one running process.
class ProcessProbe
{
public:
    explicit ProcessProbe(qint64 pid);

    /// CPU seconds of the whole process so far (every thread, those that ended too).
    double cpuSeconds() const;

    /// The resident set in MiB; -1 when it cannot be read.
    double residentMiB() const;

    int threads() const;

    Threads threadSamples() const;

private:
    QString m_proc;
};

/// What each thread did between two moments: those that came since count from zero, those that
/// ended in between are missing.
Threads threadsBetween(const Threads& before, const Threads& after);

std::int64_t voluntarySwitches(const Threads& threads);

/// The CPU seconds and voluntary context switches per second of each thread name, largest CPU
/// first, as one line.
std::string byThreadName(const Threads& threads, double seconds);

/// Least-squares slope of (x, y) pairs; 0 with fewer than two.
double slope(const std::vector<std::pair<double, double>>& points);

} // namespace zelvor::bench::app
