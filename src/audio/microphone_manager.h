#pragma once

#include "audio/audio_backend.h"
#include "common/expected.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelvor::audio {

/// An input device that can serve as a microphone (never the monitor of an output).
struct InputDevice
{
    std::uint32_t id = 0; ///< the sound server's index of the source
    QString name;         ///< its description, for people
    QString uid;          ///< its stable name: the stored microphone choice

    friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

std::size_t qHash(const InputDevice& device, std::size_t seed = 0) noexcept;

/// Why the microphone could not start.
class MicrophoneError final
{
public:
    enum class Kind
    {
        permissionDenied,     ///< the sound server refused us access
        permissionRestricted, ///< a system policy forbids audio input
        permissionNotGranted, ///< access was asked for and not given
        noInputDevice,        ///< there is no input device at all
        streamFailed,         ///< the device could not be recorded from
    };

    static MicrophoneError permissionDenied() { return MicrophoneError(Kind::permissionDenied); }
    static MicrophoneError permissionRestricted()
    {
        return MicrophoneError(Kind::permissionRestricted);
    }
    static MicrophoneError permissionNotGranted()
    {
        return MicrophoneError(Kind::permissionNotGranted);
    }
    static MicrophoneError noInputDevice() { return MicrophoneError(Kind::noInputDevice); }
    /// The server's own failure (its error code and text).
    static MicrophoneError streamFailed(BackendError error)
    {
        return MicrophoneError(Kind::streamFailed, std::move(error));
    }

    Kind kind() const { return m_kind; }
    const BackendError& backendError() const { return m_backendError; }
    /// The text shown to the user.
    QString description() const;

private:
    explicit MicrophoneError(Kind kind, BackendError error = {})
        : m_kind(kind), m_backendError(std::move(error))
    {}

    Kind m_kind;
    BackendError m_backendError;
};

/// Records one input device (the server's default input, or the device whose UID the user
/// chose) and hands its frames on, already in the target format: the sound server converts rate
/// and channel count, so a mono device at 44100 Hz arrives as 48000 Hz stereo.
///
/// start(): does nothing while running; a selected UID that no input device has falls back to
/// the default input (logged, not an error); a refused access gives permissionDenied, no input
/// device at all noInputDevice, any other failure streamFailed with the server's text. A failed
/// start leaves the manager stopped, and start() may be tried again.
///
/// Thread: construction, start(), stop(), the device choice and setOnAudioBuffer() on the main
/// thread (start() waits for the sound server); listInputDevices() on any thread but the
/// backend's audio thread, like the backend's queries. The callback runs on the backend's audio
/// thread and must not allocate, lock or log. stop() (and the destructor) returns only once the
/// callback will not be called any more.
class MicrophoneManager final
{
public:
    /// Interleaved frames of targetChannels() samples each.
    using FramesCallback = std::function<void(const float* interleaved, std::size_t frames)>;

    explicit MicrophoneManager(std::shared_ptr<AudioBackend> backend,
                               double targetSampleRate = 48000.0,
                               std::uint32_t targetChannels = 2);
    ~MicrophoneManager();

    MicrophoneManager(const MicrophoneManager&) = delete;
    MicrophoneManager& operator=(const MicrophoneManager&) = delete;

    common::Expected<void, MicrophoneError> start();
    void stop();
    bool isRunning() const { return m_running; }

    /// None: the server's default input.
    std::optional<QString> selectedDeviceUID() const { return m_selectedDeviceUID; }
    void setSelectedDeviceUID(std::optional<QString> uid) { m_selectedDeviceUID = std::move(uid); }

    /// The receiver of every recorded stretch; takes effect at the next start().
    void setOnAudioBuffer(FramesCallback callback);

    double targetSampleRate() const { return m_targetSampleRate; }
    std::uint32_t targetChannels() const { return m_targetChannels; }

    /// The input devices in the server's order: monitors of outputs, devices without input
    /// channels and devices without a name or UID are left out. Failures give fewer devices or
    /// none, never an error.
    static QList<InputDevice> listInputDevices(AudioBackend& backend);

private:
    std::shared_ptr<AudioBackend> m_backend;
    const double m_targetSampleRate;
    const std::uint32_t m_targetChannels;
    std::optional<QString> m_selectedDeviceUID;
    FramesCallback m_onAudioBuffer;
    std::optional<AudioBackend::StreamId> m_stream;
    bool m_running = false;
};

} // namespace zelvor::audio
