// The main of every test executable: GoogleTest inside a QCoreApplication, so that tests can use
// Qt's event loop, timers and sockets on the main thread, talking to the sound server chosen for
// this run (support/peer_environment.h). An executable of widget tests defines
// zelvorMakeTestApplication() (support/test_application.h) to run inside a QApplication instead.

#include "support/peer_environment.h"
#include "support/test_application.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    zelvor::test::chooseSoundServer();
    const std::unique_ptr<QCoreApplication> app =
        zelvorMakeTestApplication != nullptr ? zelvorMakeTestApplication(argc, argv)
                                             : std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
