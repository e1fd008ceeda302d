// The main of every test executable: GoogleTest inside a QCoreApplication, so that tests can use
// Qt's event loop, timers and sockets on the main thread, talking to the sound server chosen for
// this run (support/peer_environment.h).

#include "support/peer_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    zelvor::test::chooseSoundServer();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
