/*
 * Answers queries with the last path delivered, or nullopt before the first.
 */
#include "streaming/testing/fake_network_path_source.h"

namespace zelvor::streaming::testing {

std::optional<NetworkPath> FakeNetworkPathSource::currentPath() const
{
    return m_path;
}

void FakeNetworkPathSource::deliver(const NetworkPath& path)
{
    // Stored before the signal, so slots calling currentPath() see the new path.
    m_path = path;
    Q_EMIT pathChanged(path);
}

} // namespace zelvor::streaming::testing
