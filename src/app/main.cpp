// The application: wires the desktop's services, the application object and its windows.

#include "desktop/crash_reporter.h"
#include "desktop/session_monitor.h"
#include "desktop/single_instance.h"
#include "desktop/system_services.h"
#include "desktop/termination_signals.h"
#include "ui/kit/widget_building.h"
#include "ui/shell/zelvor_broadcaster_app.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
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
