/*
 * Puts the two private servers behind one interface, so that a test can run against either without
 * knowing which. make() picks an adapter, which owns its server and forwards each call to it. The
 * client environment is built once in the base class from the virtual server().
 */
#include "support/private_sound_server.h"

#include "support/peer_environment.h"
#include "support/private_pipewire.h"
#include "support/private_pulse_audio.h"

#include <QStandardPaths>

#include <cstring>

using namespace Qt::StringLiterals;

namespace zelvor::test {

namespace {

class PipeWireServer final : public PrivateSoundServer
{
public:
    bool start() override { return m_server.start(); }
    QString server() const override { return m_server.server(); }
    QString sink() const override { return QString::fromLatin1(PrivatePipeWire::kSink); }
    QString errorText() const override { return m_server.errorText(); }

private:
    // Held by value: destroying the adapter stops the PipeWire processes too.
    PrivatePipeWire m_server;
};

class PulseAudioServer final : public PrivateSoundServer
{
public:
    bool start() override { return m_server.start(); }
    QString server() const override { return m_server.server(); }
    // Has to match the sink_name that PrivatePulseAudio::start() passes to pulseaudio, since that
    // class offers no constant for it.
    QString sink() const override { return u"private_sink"_s; }
    QString errorText() const override { return m_server.errorText(); }

private:
    PrivatePulseAudio m_server;
};

} // namespace

bool PrivateSoundServer::available(Kind kind)
{
    // The client tools are needed for both kinds, so they are checked before the server's own
    // programs.
    for (const QString& program : {u"pactl"_s, u"pacat"_s, u"parec"_s}) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            return false;
        }
    }
    return kind == Kind::pipeWire ? PrivatePipeWire::available()
                                  : !QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty();
}

std::unique_ptr<PrivateSoundServer> PrivateSoundServer::make(Kind kind)
{
    if (kind == Kind::pipeWire) {
        return std::make_unique<PipeWireServer>();
    }
    return std::make_unique<PulseAudioServer>();
}

PrivateSoundServer::Kind PrivateSoundServer::chosenKind()
{
    // Only the exact name "PipeWire" selects PipeWire; every other name means PulseAudio.
    return std::strcmp(soundServerName(), "PipeWire") == 0 ? Kind::pipeWire : Kind::pulseAudio;
}

QProcessEnvironment PrivateSoundServer::clientEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces any PULSE_SERVER inherited from the caller, which would lead the clients to another
    // server.
    environment.insert(u"PULSE_SERVER"_s, server());
    return environment;
}

} // namespace zelvor::test
