#pragma once

#include <functional>
#include <memory>

namespace zelvor::broadcast {

class BroadcasterState;

/// The local control API as the controller sees it: something it starts at the end of its
/// start-up and stops first when it goes. The server itself lives above the controller and holds
/// it weakly, so the controller never includes it.
///
/// Thread: main.
class ControlServer
{
public:
    virtual ~ControlServer() = default;

    virtual void start() = 0;
    virtual void stop() = 0;

protected:
    ControlServer() = default;
    ControlServer(const ControlServer&) = default;
    ControlServer& operator=(const ControlServer&) = default;
};

/// Makes the control API of a controller; called once, on the main thread.
using ControlServerFactory = std::function<std::unique_ptr<ControlServer>(BroadcasterState&)>;

} // namespace zelvor::broadcast
