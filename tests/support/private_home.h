#pragma once

#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace zelvor::test {

/// This process's environment with HOME and every XDG folder (config, data, state, cache,
/// runtime) inside `home`, the folders made and private to the user: an application started with
/// it reads and writes nothing of the machine's own.
QProcessEnvironment privateHomeEnvironment(const QTemporaryDir& home);

} // namespace zelvor::test
