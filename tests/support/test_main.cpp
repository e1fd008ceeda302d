// The main of every test executable: GoogleTest inside a QCoreApplication, so that tests can use
// Qt's event loop, timers and sockets on the main thread.

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
