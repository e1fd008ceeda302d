#pragma once

// Where the real peers started by scripts/test.sh are. The script passes their addresses to the
// tests in these environment variables:
//
//   Sound servers: a private PulseAudio daemon, and a private PipeWire with its PulseAudio service
//   (pipewire-pulse) and WirePlumber. Both have the same devices, set as their defaults:
//     PULSE_SERVER                          the address ("unix:/…/native") of the one the tests
//                                           talk to; PulseAudio unless chosen otherwise (below)
//     ZELVOR_TEST_PIPEWIRE_SERVER           the address of PipeWire's PulseAudio service
//     ZELVOR_TEST_PULSE_SINK                a null sink at 48000 Hz stereo, the default sink
//     ZELVOR_TEST_PULSE_MIC                 a virtual microphone: a plain (non-monitor) source, the
//                                           default source
//     ZELVOR_TEST_PULSE_MIC_FEED            the null sink whose sound the microphone hears
//   ZELVOR_TEST_SOUND_SERVER=pipewire (set by ctest for the tests whose names begin with
//   "PipeWire.") makes the test main point PULSE_SERVER at PipeWire before any test runs, so that
//   the tests, and the pactl, pacat and parec they start, talk to PipeWire; without that address
//   PULSE_SERVER is cleared and the tests find no sound server. By hand:
//     scripts/test.sh --with-peers env ZELVOR_TEST_SOUND_SERVER=pipewire <test executable>
//   icecast2 (plain HTTP on 127.0.0.1, and a TLS front that forwards to it)
//     ZELVOR_TEST_ICECAST_HOST              127.0.0.1
//     ZELVOR_TEST_ICECAST_PORT              the plain port
//     ZELVOR_TEST_ICECAST_TLS_PORT          the TLS port; its certificate names "localhost" and
//                                           127.0.0.1
//     ZELVOR_TEST_ICECAST_CA                the TLS front's certificate (PEM), to trust as a CA
//     ZELVOR_TEST_ICECAST_SOURCE_PASSWORD   the password of user "source", made for this run
//     ZELVOR_TEST_ICECAST_ADMIN_USER        the admin user
//     ZELVOR_TEST_ICECAST_ADMIN_PASSWORD    the admin password, made for this run
//     ZELVOR_TEST_ICECAST_BIN               the icecast2 program, for tests that start, stop or
//                                           restart a private server of their own (as root it needs
//                                           <changeowner> to icecast2:icecast in its configuration)
//   X server
//     DISPLAY                               an Xvfb display, without a tray
//     ZELVOR_TEST_WINDOW_MANAGER            the window manager that runs on it ("openbox"): it
//                                           decorates and places windows and grants popups their
//                                           grab, as on a desktop
//   Keyring
//     ZELVOR_TEST_KEYRING                   "1" inside a private D-Bus session whose gnome-keyring
//                                           is unlocked (scripts/lib/keyring-session.sh)
//
// Peers are shared by tests that run in parallel: use a unique mount, keyring entry or stream name
// in each test. A test that needs a peer starts with ZELVOR_REQUIRE_PEER (below).
//
// The passwords are test secrets of one run; still, never print them.

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace zelvor::test {

struct PulsePeer
{
    QString server;
    QString sink;
    QString microphone;
    QString microphoneFeed;
};

struct IcecastPeer
{
    QString host;
    std::uint16_t port = 0;
    std::uint16_t tlsPort = 0;
    QString caFile;
    QString sourcePassword;
    QString adminUser;
    QString adminPassword;
    QString binary;
};

struct DisplayPeer
{
    QString display;
};

/// The X server with a window manager on it.
struct WindowManagerPeer
{
    QString display;
    QString name;
};

struct KeyringPeer
{};

/// Applies ZELVOR_TEST_SOUND_SERVER (see above); the test main calls it before any thread starts.
void chooseSoundServer();
/// The sound server the tests talk to, for messages: "PulseAudio" or "PipeWire".
const char* soundServerName();

// Each answers nothing unless every variable of its peer is set (and the ports are numbers).
// pulsePeer() is the sound server chosen, PulseAudio or PipeWire.
std::optional<PulsePeer> pulsePeer();
std::optional<IcecastPeer> icecastPeer();
std::optional<DisplayPeer> displayPeer();
std::optional<WindowManagerPeer> windowManagerPeer();
std::optional<KeyringPeer> keyringPeer();

/// True when running in continuous integration (CI=true), where a missing peer is an error.
bool runningInCi();

} // namespace zelvor::test

/// Ends the current test unless the peer is there: in CI a missing peer fails the test, elsewhere
/// the test is skipped with a hint to run the script that starts the peers. Use it in a TEST body
/// or in SetUp (any function returning void).
#define ZELVOR_REQUIRE_PEER(peer, name)                                                            \
    do {                                                                                           \
        if (!(peer)) {                                                                             \
            if (::zelvor::test::runningInCi()) {                                                   \
                FAIL() << (name) << " is not available, but CI must start every test peer";        \
            }                                                                                      \
            GTEST_SKIP() << (name)                                                                 \
                         << " is not available; run scripts/test.sh to start the test peers";      \
        }                                                                                          \
    } while (false)
