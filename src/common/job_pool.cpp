#include "common/job_pool.h"

#include <utility>

namespace zelvor::common {

JobPool::JobPool(int maxThreads)
{
    m_pool.setMaxThreadCount(maxThreads);
}

JobPool::~JobPool()
{
    stop();
    m_pool.waitForDone();
}

bool JobPool::start(Job job)
{
    if (!job || m_stop.stop_requested()) {
        return false;
    }
    m_pool.start([job = std::move(job), stop = m_stop.get_token()] { job(stop); });
    return true;
}

void JobPool::stop()
{
    // The queue goes first, so that no queued job starts between the two.
    m_pool.clear();
    m_stop.request_stop();
}

} // namespace zelvor::common
