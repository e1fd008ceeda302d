#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace zelvor::test {

/// A sound server of one test's own, with a null sink at 48000 Hz stereo as its default output:
/// PipeWire with its PulseAudio service and WirePlumber (PrivatePipeWire), or PulseAudio
/// (PrivatePulseAudio). For tests that judge what plays on the output, where no other test may
/// play, and that choose alone which clients come and go.
///
/// Thread: the thread that made it.
class PrivateSoundServer
{
public:
    enum class Kind
    {
        pipeWire,
        pulseAudio,
    };

    /// Whether the programs it needs (and pacat, parec and pactl) are installed.
    static bool available(Kind kind);
    static std::unique_ptr<PrivateSoundServer> make(Kind kind);
    /// The kind of the sound server the tests were pointed at (see peer_environment.h).
    static Kind chosenKind();

    virtual ~PrivateSoundServer() = default;
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    /// Starts it and waits until its sink is the default; false, with errorText(), otherwise.
    virtual bool start() = 0;
    /// The address for libpulse ("unix:/…/native").
    virtual QString server() const = 0;
    virtual QString sink() const = 0;
    virtual QString errorText() const = 0;
    /// This process's environment with PULSE_SERVER pointing at it, for pactl, pacat and parec.
    QProcessEnvironment clientEnvironment() const;

protected:
    PrivateSoundServer() = default;
};

} // namespace zelvor::test
