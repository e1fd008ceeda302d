// The application: wires the desktop's services, the application object and its windows.

#include "desktop/crash_reporter.h"
#include "desktop/session_monitor.h"
#include "desktop/single_instance.h"
#include "desktop/system_services.h"
#include "desktop/termination_signals.h"
#include "ui/kit/widget_building.h"
#include "ui/shell/broadcaster_application.h"
#include "ui/shell/zelvor_broadcaster_app.h"

#include <QApplication>
#include <QMessageBox>
#include <QScopeGuard>

#include <malloc.h>

namespace {

// Blocks from this size up get a mapping of their own, returned to the system when freed.
constexpr int kOwnMappingThreshold = 128 * 1024;

} // namespace

int main(int argc, char** argv)
{
    // A broadcast's buffers (the capture's stream slots, the encoders' queues, the loudness
    // histories: hundreds of KiB each) are freed when it ends. glibc would raise its threshold for
    // a mapping of their own to the largest block freed so far, so from the second broadcast on
    // they would come from the heap, whose freed pages stay with the process under what outlives
    // them: an idle application would keep a whole broadcast's memory. A fixed threshold keeps
    // each one in its own mapping, given back at the end of every broadcast.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingThreshold);

    // While the meters move, the same small areas of the window are drawn anew many times a
    // second. Through the X server's shared memory, each drawing must first wait for the server
    // to have read the last one out of the segment: a round trip, and a wake-up of the thread that
    // reads the server's answers, for every frame. Sending those few pixels inside the request
    // costs the process less. Whoever sets the variable keeps the choice.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        qputenv("QT_XCB_NO_MITSHM", "1");
    }

    zelvor::ui::BroadcasterApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Zelvor"));
    QApplication::setApplicationName(QStringLiteral("ZelvorBroadcaster"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zelvor Broadcaster"));
    QApplication::setApplicationVersion(QStringLiteral(ZELVOR_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("zelvorbroadcaster"));
    QApplication::setQuitOnLastWindowClosed(false);
    zelvor::desktop::CrashReporter::shared().install();

    // A second launch hands its sign-in address (or just itself) to the running instance.
    const QStringList arguments = QApplication::arguments().mid(1);
    const QString url = arguments.isEmpty() ? QString() : arguments.first();
    zelvor::desktop::SingleInstance instance(zelvor::desktop::SingleInstance::defaultFolder());
    const auto launch = instance.start(url);
    if (launch == zelvor::desktop::SingleInstance::Outcome::unanswered) {
        // Neither a window of its own nor a running one that came forward: the user must know.
        QMessageBox::critical(nullptr,
                              QStringLiteral("Zelvor Broadcaster"),
                              QString::fromUtf16(zelvor::desktop::SingleInstance::kUnansweredText));
        return 1;
    }
    if (!zelvor::desktop::SingleInstance::continues(launch)) {
        return 0;
    }

    auto services = zelvor::desktop::SystemServices::connect();
    if (!services) {
        // The sound server's words are shown as they are, never read as markup.
        QMessageBox box(
            QMessageBox::Critical, QStringLiteral("Zelvor Broadcaster"), {}, QMessageBox::Ok);
        zelvor::ui::setPlainTexts(
            box, QStringLiteral("No sound server could be reached: ") + services.error());
        box.exec();
        return 1;
    }
    zelvor::ui::ZelvorBroadcasterApp shell(**services);

    // A logout's quit through the session manager, and Ctrl+Q in any window, end the application
    // as its own Quit does. The shell goes before the application that holds this quit: the quit
    // is taken back first, so that nothing after the shell can reach it.
    app.setQuit([&shell] { shell.quit(); });
    const auto quitGoesFirst = qScopeGuard([&app] { app.setQuit({}); });
    zelvor::desktop::TerminationSignals termination;
    QObject::connect(&termination,
                     &zelvor::desktop::TerminationSignals::terminationRequested,
                     &shell,
                     &zelvor::ui::ZelvorBroadcasterApp::quit);
    QObject::connect(&instance,
                     &zelvor::desktop::SingleInstance::urlReceived,
                     &shell,
                     &zelvor::ui::ZelvorBroadcasterApp::handleLaunchMessage);
    QObject::connect(&instance,
                     &zelvor::desktop::SingleInstance::activationRequested,
                     &shell,
                     &zelvor::ui::ZelvorBroadcasterApp::showMainWindow);
    zelvor::desktop::LogindSessionMonitor session;
    QObject::connect(&session,
                     &zelvor::desktop::SessionMonitor::resignedActive,
                     &shell.delegate(),
                     &zelvor::desktop::AppDelegate::sessionDidResignActive);

    shell.showMainWindow();
    if (!url.isEmpty()) {
        shell.handleLaunchMessage(url);
    }
    return QApplication::exec();
}
