/*
 * Reads the peers' settings from environment variables and hands them back as one set, or as
 * nothing when a required one is missing or unusable.
 */
#include "harness/peers.h"

namespace zelvor::bench {

std::optional<Peers> soundServerAndIcecast()
{
    Peers p;
    p.pulseServer = qEnvironmentVariable("PULSE_SERVER");
    p.sink = qEnvironmentVariable("ZELVOR_TEST_PULSE_SINK");
    p.icecastHost = qEnvironmentVariable("ZELVOR_TEST_ICECAST_HOST");
    bool ok = false;
    // Parsed wider than 16 bits so that 70000 is refused below, not wrapped to 4464.
    const uint port = qEnvironmentVariable("ZELVOR_TEST_ICECAST_PORT").toUInt(&ok);
    p.sourcePassword = qEnvironmentVariable("ZELVOR_TEST_ICECAST_SOURCE_PASSWORD");
    p.icecastBinary = qEnvironmentVariable("ZELVOR_TEST_ICECAST_BIN");
    if (p.pulseServer.isEmpty() || p.sink.isEmpty() || p.icecastHost.isEmpty() || !ok ||
        port == 0 || port > 65535 || p.sourcePassword.isEmpty()) {
        return std::nullopt;
    }
    p.icecastPort = static_cast<std::uint16_t>(port);
    return p;
}

} // namespace zelvor::bench
