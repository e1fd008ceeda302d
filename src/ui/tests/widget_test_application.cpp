// The widget tests run inside a QApplication, on the offscreen platform unless the environment
// names another (test discovery runs the executable without the test runner's environment).

#include "support/test_application.h"

#include <QApplication>

std::unique_ptr<QCoreApplication> zelvorMakeTestApplication(int& argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return std::make_unique<QApplication>(argc, argv);
}
