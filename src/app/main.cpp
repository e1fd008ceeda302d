#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvor"));
    QCoreApplication::setApplicationName(QStringLiteral("ZelvorBroadcaster"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELVOR_VERSION));

    // The windows and the broadcast controller are not wired in yet: say who we are and leave.
    QTextStream(stdout) << QCoreApplication::applicationName() << ' '
                        << QCoreApplication::applicationVersion() << '\n';
    return 0;
}
