#pragma once

#include <QThreadPool>

#include <functional>
#include <stop_token>

namespace zelvor::common {

/// Runs work off the main thread (an export, a scan of the recordings folder) on threads the
/// application owns, and ends it with the application: each job gets a stop token; stop() asks
/// the running jobs to stop and drops those not yet started; the destructor stops and then waits
/// for the running jobs. A job that looks at its token between steps of bounded length (an
/// export between blocks of audio) so ends promptly, and a quitting application never stays
/// behind, invisible, until minutes of work nobody will see are done, as it would with Qt's
/// global pool, which the application object waits for at its end without stopping anything.
///
/// Thread: main (construction, start(), stop(), destruction); the jobs on the pool's threads.
class JobPool final
{
public:
    using Job = std::function<void(std::stop_token stop)>;

    /// At most `maxThreads` jobs run at once; the others wait their turn.
    explicit JobPool(int maxThreads = 2);
    ~JobPool();

    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    /// Queues job; false, and the job is dropped without running, once stop() has been called.
    bool start(Job job);
    /// Drops the jobs not yet started and asks the running ones to stop; later jobs are refused.
    /// Returns without waiting.
    void stop();

private:
    std::stop_source m_stop;
    QThreadPool m_pool;
};

} // namespace zelvor::common
