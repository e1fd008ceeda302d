#pragma once

#include <QObject>
#include <QThread>

#include <sys/types.h>

#include <future>

namespace zelvor::test {

/// A QThread for objects under test whose stop() returns only once the system thread is gone.
/// QThread::wait() returns before the thread's thread-local destructors have run, and OpenSSL
/// frees its per-thread state there: a test that ends right after wait() lets the leak check at
/// exit find that state half freed.
///
/// Thread: created, started and stopped on the test's main thread.
class JoinedThread final
{
public:
    JoinedThread();
    ~JoinedThread();

    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;

    QThread* thread() { return &m_thread; }
    /// Starts the thread's event loop.
    void start();
    /// Waits until the thread has handled every event posted to it before this call.
    void drain();
    /// Ends the event loop and waits until the system thread has ended; false when it did not
    /// end within a generous deadline. Everything the thread did is seen as done before it
    /// returns, by ThreadSanitizer too (it does not see QThread::wait()).
    bool stop();

private:
    QThread m_thread;
    QObject m_context;          // lives on the thread, to ask it who it is
    pid_t m_threadId = 0;       // handed over by the thread as it starts
    std::promise<void> m_ended; // kept by the thread as it ends
    std::future<void> m_endedFuture;
};

} // namespace zelvor::test
