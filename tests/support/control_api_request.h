#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>

namespace zelvor::test {

/// The port the application's control API listens on, on 127.0.0.1.
inline constexpr std::uint16_t kControlApiPort = 19876;

/// What the control API answered: the status code (0 when nothing usable came) and the JSON body.
struct ControlApiAnswer
{
    int status = 0;
    QJsonObject body;
};

/// One request to the control API of an application running as another process, so the caller
/// may block: waits at most 2 s for the connection and 5 s between pieces of the answer.
ControlApiAnswer
controlApiRequest(const QByteArray& method, const QByteArray& path, const QByteArray& json = {});

} // namespace zelvor::test
