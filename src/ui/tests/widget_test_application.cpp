// The widget tests run inside the application's own QApplication, on the offscreen platform unless
// the environment names another (test discovery runs the executable without the test runner's
// environment), with the windows' animations off: a test that checks motion turns them on with a
// manual clock.

#include "support/test_application.h"
#include "ui/kit/animation.h"
#include "ui/shell/broadcaster_application.h"

#include <QApplication>

std::unique_ptr<QCoreApplication> zelvorMakeTestApplication(int& argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    zelvor::ui::Animations::setEnabled(false);
    return std::make_unique<zelvor::ui::BroadcasterApplication>(argc, argv);
}
