// The main of every test executable: GoogleTest inside a QCoreApplication, so that tests can use
// Qt's event loop, timers and sockets on the main thread, talking to the sound server chosen for
// this run (support/peer_environment.h). An executable of widget tests defines
// zelvorMakeTestApplication() (support/test_application.h) to run inside a QApplication instead.

#include "support/peer_environment.h"
#include "support/test_application.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

// OpenSSL frees each thread's own state as that thread ends, and everything it holds in an exit
// handler. Qt's network access manager makes its TLS connections on a thread of its own, which its
// destructor ends without waiting for the system thread's last steps: on a busy machine such a
// thread can still be ending while the process runs its exit handlers, and the two frees meet
// (a double free at exit, after every test passed). Waits, within a bound, until none is left.
void waitForNetworkThreadsToEnd()
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    const auto anyLeft = [] {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name.starts_with("QNetworkAccess")) {
                return true;
            }
        }
        return false;
    };
    while (anyLeft() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    zelvor::test::chooseSoundServer();
    std::unique_ptr<QCoreApplication> app = zelvorMakeTestApplication != nullptr
                                                ? zelvorMakeTestApplication(argc, argv)
                                                : std::make_unique<QCoreApplication>(argc, argv);
    const int result = RUN_ALL_TESTS();
    app.reset();
    waitForNetworkThreadsToEnd();
    return result;
}
