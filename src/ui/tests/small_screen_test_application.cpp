// The small-screen tests run inside the application's own QApplication on the offscreen platform
// with one screen of 1024 × 600, a netbook's, whatever platform the environment names: their
// windows' opening sizes do not fit it.

#include "support/test_application.h"
#include "ui/kit/animation.h"
#include "ui/shell/broadcaster_application.h"

#include <QApplication>

std::unique_ptr<QCoreApplication> zelvorMakeTestApplication(int& argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" ZELVOR_SMALL_SCREEN_CONFIG);
    zelvor::ui::Animations::setEnabled(false);
    return std::make_unique<zelvor::ui::BroadcasterApplication>(argc, argv);
}
