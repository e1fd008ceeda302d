#pragma once

#include "streaming/network_path_source.h"

#include <optional>

namespace zelvor::streaming::testing {

/// Fakes the system's network path (NetworkPathSource: reachability and the default route):
/// the test hands it each path, and it tells its monitors as the system's source would.
///
/// Thread: main, as every path source.
class FakeNetworkPathSource final : public NetworkPathSource
{
public:
    std::optional<NetworkPath> currentPath() const override;

    /// Makes path the current one and emits pathChanged(), also when it is the same as before.
    void deliver(const NetworkPath& path);

private:
    std::optional<NetworkPath> m_path;
};

} // namespace zelvor::streaming::testing
