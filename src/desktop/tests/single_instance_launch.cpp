// A later launch of the application as far as the single instance goes: the test that runs this
// holds the socket in the folder given and expects the address given (or a request to come
// forward, without one) to arrive there. Prints what start() found.

#include "desktop/single_instance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fputs("usage: zelvor_single_instance_launch FOLDER [URL]\n", stderr);
        return 2;
    }
    zelvor::desktop::SingleInstance instance(arguments.at(1));
    using Outcome = zelvor::desktop::SingleInstance::Outcome;
    const Outcome outcome = instance.start(arguments.value(2));
    const char* name = outcome == Outcome::primary      ? "primary"
                       : outcome == Outcome::forwarded  ? "forwarded"
                       : outcome == Outcome::unanswered ? "unanswered"
                                                        : "standalone";
    std::printf("%s\n", name);
    return 0;
}
