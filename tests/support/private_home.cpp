/*
 * Copies the current environment and points its home and XDG variables at folders it creates under
 * a temporary directory. The result holds only paths, so that directory must outlive every program
 * started with it.
 */
#include "support/private_home.h"

#include <QDir>
#include <QFile>

#include <utility>

namespace zelvor::test {

using namespace Qt::StringLiterals;

QProcessEnvironment privateHomeEnvironment(const QTemporaryDir& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    for (const auto& [variable, folder] : {std::pair{u"XDG_CONFIG_HOME"_s, u"config"_s},
                                           std::pair{u"XDG_DATA_HOME"_s, u"data"_s},
                                           std::pair{u"XDG_STATE_HOME"_s, u"state"_s},
                                           std::pair{u"XDG_CACHE_HOME"_s, u"cache"_s},
                                           std::pair{u"XDG_RUNTIME_DIR"_s, u"runtime"_s}}) {
        QDir(home.path()).mkpath(folder);
        // The folder must exist before its mode can be set. Owner-only access is what the XDG
        // specification demands of the runtime folder.
        QFile::setPermissions(home.filePath(folder),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(variable, home.filePath(folder));
    }
    return environment;
}

} // namespace zelvor::test
