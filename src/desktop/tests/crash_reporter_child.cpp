// Installs the crash reporter as the application does and then dies the way its one argument
// says: "protected-write", "stack-overflow", "raise-bus", "throw" (a std::runtime_error) or
// "throw-int". It writes no core file. Run by crash_reporter_test.cpp.

#include "desktop/crash_reporter.h"

#include <QByteArray>
#include <QCoreApplication>

#include <sys/mman.h>
#include <sys/prctl.h>

#include <climits>
#include <csignal>
#include <stdexcept>

namespace {

// Read through a volatile, so that the compiler cannot see the depth that ends the recursion
// (it is never reached) or turn the recursion into a loop.
volatile int g_maxDepth = INT_MAX;

int recurse(int depth)
{
    volatile char frame[1024] = {};
    frame[0] = static_cast<char>(depth);
    if (depth == g_maxDepth) {
        return frame[0];
    }
    return recurse(depth + 1) + frame[0];
}

} // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception leaving main is what "throw" tests
int main(int argc, char** argv)
{
    ::prctl(PR_SET_DUMPABLE, 0);
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    zelvor::desktop::CrashReporter::shared().install();

    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "protected-write") {
        // A real fault, without undefined behaviour that a sanitizer would stop at first.
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED) {
            *static_cast<volatile int*>(page) = 1;
        }
    } else if (mode == "stack-overflow") {
        return recurse(0);
    } else if (mode == "raise-bus") {
        std::raise(SIGBUS);
    } else if (mode == "throw") {
        throw std::runtime_error("something broke");
    } else if (mode == "throw-int") {
        throw 42;
    }
    return 1;
}
