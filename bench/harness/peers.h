#pragma once

// The peers that scripts/test.sh --with-peers starts, as its environment names them: the sound
// server and its output, and icecast2 (its address, source password and program). A benchmark
// that needs more of them (the X server, the keyring) checks those on top.

#include <QString>

#include <cstdint>
#include <optional>

namespace zelvor::bench {

struct Peers
{
    QString pulseServer;
    QString sink;
    QString icecastHost;
    std::uint16_t icecastPort = 0;
    QString sourcePassword; // a secret of the test run: never printed
    QString icecastBinary;  // the program of the icecast2 peer; empty when not named
};

/// The sound server and icecast2 peers; none when one of them is missing.
std::optional<Peers> soundServerAndIcecast();

} // namespace zelvor::bench
