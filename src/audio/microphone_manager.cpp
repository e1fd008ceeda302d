/*
 * Picks a source on the sound server, opens a record stream on it and turns the server's failures
 * into errors a user can read. start() settles the source from the stored choice, the server's
 * default or the first input listed, then hands the stored callback to the backend, which delivers
 * the frames without passing through this class again. The stream handle and the running flag are
 * set only once the stream is open, and stop() clears both.
 */
#include "audio/microphone_manager.h"

#include "common/logging.h"
#include "common/outside_text.h"

#include <QHashFunctions>

ZELVOR_LOGGING_CATEGORY(lcMicrophone, "Microphone")

using namespace Qt::StringLiterals;

namespace zelvor::audio {

namespace {

// The sound server's codes for a refused client and for a missing device.
constexpr std::int32_t kAccessDenied = 1;  // PA_ERR_ACCESS
constexpr std::int32_t kNoSuchEntity = 5;  // PA_ERR_NOENTITY
constexpr std::int32_t kAuthKeyFailed = 9; // PA_ERR_AUTHKEY

// A device's identifier as a log line or a person may see it. The identifier itself is handed
// back to the server as it is, but whoever made the device chose it, so it is shown only cleaned.
QString readable(const QString& identifier)
{
    return common::cleanOutsideText(identifier, kMaxServerTextLength);
}

} // namespace

// Covers the same three fields as the defaulted operator==, so that equal devices hash alike; a
// field added to the struct belongs here too.
std::size_t qHash(const InputDevice& device, std::size_t seed) noexcept
{
    return qHashMulti(seed, device.id, device.name, device.uid);
}

QString MicrophoneError::description() const
{
    switch (m_kind) {
    case Kind::permissionDenied:
        return u"Microphone access was denied. Please open system settings > Privacy > "
               u"Microphone and enable access for Zelvor Broadcaster."_s;
    case Kind::permissionRestricted:
        return u"Microphone access is restricted on this device. A system policy or parental "
               u"control is preventing microphone use."_s;
    case Kind::permissionNotGranted:
        return u"Microphone permission was not granted. Zelvor Broadcaster needs microphone "
               u"access to include your voice in the broadcast."_s;
    case Kind::noInputDevice:
        return u"No microphone found. Connect an input device and try again."_s;
    case Kind::streamFailed:
        return u"Could not start the microphone: "_s + m_backendError.text;
    }
    return {};
}

MicrophoneManager::MicrophoneManager(std::shared_ptr<AudioBackend> backend,
                                     double targetSampleRate,
                                     std::uint32_t targetChannels)
    : m_backend(std::move(backend)), m_targetSampleRate(targetSampleRate),
      m_targetChannels(targetChannels)
{}

MicrophoneManager::~MicrophoneManager()
{
    // Closes the stream while the members are still alive, so that the backend is there to close
    // it.
    stop();
}

void MicrophoneManager::setOnAudioBuffer(FramesCallback callback)
{
    m_onAudioBuffer = std::move(callback);
}

common::Expected<void, MicrophoneError> MicrophoneManager::start()
{
    // A device or callback set while running is therefore not picked up until stop() and another
    // start().
    if (m_running) {
        return {};
    }

    // The device: the chosen one when it is there, else the server's default input.
    QString device;
    if (m_selectedDeviceUID) {
        const QList<InputDevice> devices = listInputDevices(*m_backend);
        const auto found = std::find_if(devices.begin(), devices.end(), [this](const auto& d) {
            return d.uid == *m_selectedDeviceUID;
        });
        if (found == devices.end()) {
            qCWarning(lcMicrophone,
                      "Input device with UID '%s' not found, using system default",
                      qUtf8Printable(readable(*m_selectedDeviceUID)));
        } else {
            device = found->uid;
            qCInfo(lcMicrophone,
                   "Set input device to: %s (%s)",
                   qUtf8Printable(found->name),
                   qUtf8Printable(readable(found->uid)));
        }
    }
    // Reached with no choice stored as well as with a choice that was not found, since both leave
    // device empty.
    if (device.isEmpty()) {
        // The server's default may be the monitor of an output when no input device exists;
        // that is not a microphone.
        const auto server = m_backend->serverInfo();
        const QList<InputDevice> devices = listInputDevices(*m_backend);
        // An empty list counts as no microphone only when the server answered serverInfo(). If
        // that query failed, device stays empty and openRecordStream() decides the outcome.
        if (server && devices.isEmpty()) {
            qCWarning(lcMicrophone, "No input device");
            return common::Unexpected(MicrophoneError::noInputDevice());
        }
        if (server) {
            // The list holds no monitors, so a default that is one is not found here and the first
            // input replaces it. first() has an element, because the empty list returned above.
            const bool defaultIsDevice =
                std::any_of(devices.begin(), devices.end(), [&server](const auto& d) {
                    return d.uid == server->defaultSourceName;
                });
            device = defaultIsDevice ? server->defaultSourceName : devices.first().uid;
        }
    }
    qCInfo(lcMicrophone,
           "Mic input format: %f Hz, %u ch",
           m_targetSampleRate,
           unsigned(m_targetChannels));

    RecordStreamRequest request;
    request.streamName = u"Microphone"_s;
    request.sourceName = device;
    RecordCallbacks callbacks;
    // Copied, not moved, so that the stored callback is still there for a later start().
    callbacks.onFrames = m_onAudioBuffer;
    // Captures nothing, so it does not depend on the manager or change its state.
    callbacks.onEnded = [](const BackendError& error) {
        qCWarning(lcMicrophone, "Microphone stream ended: %s", qUtf8Printable(error.text));
    };
    const auto stream = m_backend->openRecordStream(request, std::move(callbacks));
    if (!stream) {
        const BackendError& error = stream.error();
        qCWarning(lcMicrophone,
                  "Microphone could not start: %s (status %d)",
                  qUtf8Printable(error.text),
                  error.status);
        if (error.status == kAccessDenied || error.status == kAuthKeyFailed) {
            return common::Unexpected(MicrophoneError::permissionDenied());
        }
        // Can happen although the device was listed above, for instance when it is unplugged
        // before the stream opens.
        if (error.status == kNoSuchEntity) {
            return common::Unexpected(MicrophoneError::noInputDevice());
        }
        return common::Unexpected(MicrophoneError::streamFailed(error));
    }
    // Set only after success; the failure paths return earlier and leave the manager stopped,
    // ready for another start().
    m_stream = *stream;
    m_running = true;
    qCInfo(lcMicrophone, "Microphone capture started");
    return {};
}

void MicrophoneManager::stop()
{
    if (!m_running) {
        return;
    }
    if (m_stream) {
        // The handle is dropped only after the backend has closed the stream it names.
        m_backend->closeStream(*m_stream);
        m_stream.reset();
    }
    m_running = false;
    qCInfo(lcMicrophone, "Microphone capture stopped");
}

QList<InputDevice> MicrophoneManager::listInputDevices(AudioBackend& backend)
{
    const auto sources = backend.sources();
    // Callers cannot tell a failed query from a server without inputs; start() then reports
    // noInputDevice if serverInfo() succeeds.
    if (!sources) {
        return {};
    }
    QList<InputDevice> devices;
    for (const SourceInfo& source : *sources) {
        if (source.isMonitor || source.channels == 0 || source.name.isEmpty()) {
            continue;
        }
        // Only the name for people falls back to cleaned text. The uid keeps the source name
        // unchanged, because start() compares it with the stored choice and sends it back to the
        // server to open the device.
        const QString name =
            source.description.isEmpty() ? readable(source.name) : source.description;
        devices.append(InputDevice{source.index, name, source.name});
    }
    return devices;
}

} // namespace zelvor::audio
