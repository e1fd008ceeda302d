/*
 * Turns environment variables into optional descriptions of the servers a test may use. Every
 * lookup goes through variable(), and a peer is either complete or absent, so a test never gets
 * one with half its addresses. chooseSoundServer() rewrites PULSE_SERVER, which pulsePeer() and
 * child processes read later, so it has to run before them.
 */
#include "support/peer_environment.h"

#include <QtGlobal>

#include <limits>

namespace zelvor::test {
namespace {

using namespace Qt::StringLiterals;

// An empty variable counts as unset, so callers need to test only for a missing value.
std::optional<QString> variable(const char* name)
{
    if (!qEnvironmentVariableIsSet(name)) {
        return std::nullopt;
    }
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint16_t> port(const char* name)
{
    const auto text = variable(name);
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const uint value = text->toUInt(&ok);
    // The range is checked before the cast narrows the number: 65536 parses well as a uint but
    // would become port 0.
    if (!ok || value == 0 || value > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool pipewireChosen()
{
    // An unset variable compares unequal to any text, so PulseAudio is the default, as it is for
    // any other value.
    return variable("ZELVOR_TEST_SOUND_SERVER") == u"pipewire"_s;
}

} // namespace

void chooseSoundServer()
{
    if (!pipewireChosen()) {
        return;
    }
    // Never fall back to PulseAudio: a test meant for PipeWire that found PulseAudio would pass
    // without having run where it should.
    if (const auto pipewire = variable("ZELVOR_TEST_PIPEWIRE_SERVER")) {
        qputenv("PULSE_SERVER", pipewire->toUtf8());
    } else {
        // With the variable gone pulsePeer() answers nothing, and tests that require it skip or,
        // in CI, fail.
        qunsetenv("PULSE_SERVER");
    }
}

// Names the server that was asked for; it does not check which one answers.
const char* soundServerName()
{
    return pipewireChosen() ? "PipeWire" : "PulseAudio";
}

std::optional<PulsePeer> pulsePeer()
{
    auto server = variable("PULSE_SERVER");
    auto sink = variable("ZELVOR_TEST_PULSE_SINK");
    auto microphone = variable("ZELVOR_TEST_PULSE_MIC");
    auto feed = variable("ZELVOR_TEST_PULSE_MIC_FEED");
    if (!server || !sink || !microphone || !feed) {
        return std::nullopt;
    }
    return PulsePeer{*server, *sink, *microphone, *feed};
}

std::optional<IcecastPeer> icecastPeer()
{
    auto host = variable("ZELVOR_TEST_ICECAST_HOST");
    auto plainPort = port("ZELVOR_TEST_ICECAST_PORT");
    auto tlsPort = port("ZELVOR_TEST_ICECAST_TLS_PORT");
    auto ca = variable("ZELVOR_TEST_ICECAST_CA");
    auto sourcePassword = variable("ZELVOR_TEST_ICECAST_SOURCE_PASSWORD");
    auto adminUser = variable("ZELVOR_TEST_ICECAST_ADMIN_USER");
    auto adminPassword = variable("ZELVOR_TEST_ICECAST_ADMIN_PASSWORD");
    auto binary = variable("ZELVOR_TEST_ICECAST_BIN");
    if (!host || !plainPort || !tlsPort || !ca || !sourcePassword || !adminUser || !adminPassword ||
        !binary) {
        return std::nullopt;
    }
    return IcecastPeer{
        *host, *plainPort, *tlsPort, *ca, *sourcePassword, *adminUser, *adminPassword, *binary};
}

std::optional<DisplayPeer> displayPeer()
{
    auto display = variable("DISPLAY");
    if (!display) {
        return std::nullopt;
    }
    return DisplayPeer{*display};
}

std::optional<WindowManagerPeer> windowManagerPeer()
{
    auto display = variable("DISPLAY");
    auto name = variable("ZELVOR_TEST_WINDOW_MANAGER");
    if (!display || !name) {
        return std::nullopt;
    }
    return WindowManagerPeer{*display, *name};
}

std::optional<KeyringPeer> keyringPeer()
{
    // Only the exact text "1" counts; an unset variable differs from it and ends here too.
    if (variable("ZELVOR_TEST_KEYRING") != u"1"_s) {
        return std::nullopt;
    }
    return KeyringPeer{};
}

bool runningInCi()
{
    return variable("CI") == u"true"_s;
}

} // namespace zelvor::test
