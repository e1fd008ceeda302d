#pragma once

#include "audio/level_meter.h"
#include "audio/loudness_meter.h"
#include "audio/microphone_manager.h"
#include "audio/now_playing_info.h"
#include "broadcast/broadcaster_dependencies.h"
#include "broadcast/broadcaster_event.h"
#include "broadcast/destination_storage.h"
#include "broadcast/stream_metadata.h"
#include "broadcast/stream_summary.h"
#include "common/main_thread_hop.h"
#include "common/timer_queue.h"
#include "model/audio_source.h"
#include "model/connection_status.h"
#include "model/scheduled_broadcast.h"
#include "model/server_destination.h"
#include "model/stream_config.h"
#include "streaming/quality_tier.h"
#include "streaming/stream_health_model.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zelvor::account {
class StreamAPIClient;
} // namespace zelvor::account

namespace zelvor::audio {
template <typename Answer>
class SoundServerQuery;
class AudioCaptureManager;
class AudioPreviewPlayer;
class DspEngine;
class AudioProcessor;
class NowPlayingMonitor;
class SilenceDetector;
class SpectrumAnalyzer;
class StreamRecorder;
} // namespace zelvor::audio

namespace zelvor::encoding {
class EncodingPipeline;
} // namespace zelvor::encoding

namespace zelvor::streaming {
class AdaptiveBitrateManager;
class IcecastClient;
class NetworkMonitor;
} // namespace zelvor::streaming

namespace zelvor::broadcast {

class ErrorReporter;

namespace internal {
class BroadcastPipelines;
class ConnectedTime;
class DestinationStore;
class HostedStreams;
class ReconnectCountdown;
struct DestinationSession;
} // namespace internal

/// The one application model: what the user sees of the broadcast (status, levels, loudness,
/// listeners, durations, metadata, sources, microphone and mixer settings, destinations, errors,
/// the summary), the long-lived workers (audio processor, spectrum analyser, recorder, stream
/// health, adaptive bitrate, network monitor, dead-air detector, now-playing monitor, control
/// API) and the objects of the running broadcast. Every front-end (the control API, the windows,
/// the tray) reads it and acts through it.
///
/// A facade: it orchestrates and reports. Its parts do the work: internal::BroadcastPipelines
/// (the encoders, their routes and headers, the bitrates the connections follow, the links
/// graded), internal::HostedStreams (the stream API clients and the hosted streams),
/// internal::DestinationStore (the list in the settings and the keyring).
///
/// Start-up, in the constructor: the stored destinations from the settings (their keys follow
/// when the keyring answers, in time or late; nothing waits for it, and a keyring problem is
/// reported as one warning and loses no key), the stored microphone choice, the
/// workers, then (not in a test run) the capturable sources and input devices, the stored source
/// choice restored against them, the recorder's low-disk and the now-playing handlers, and last
/// the control API, started at once. The destructor stops the control API first, then whatever
/// a broadcast left running.
///
/// Observation: a property whose type compares by value tells its observers (its `...Changed`
/// signal) only when an assignment changes it; `destinations` and `errorEvents` tell at every
/// assignment and every change in place. Some properties also carry an observer of their own
/// that runs at every assignment, even of the value already held: `selectedSource` and
/// `selectedMicDeviceUID` are stored in the settings; the microphone switch, the five mixer
/// settings and loudness normalisation reach the running capture and primary pipeline.
///
/// Thread: main. Work of other threads (the recorder's low-disk report, the capture's errors,
/// the connections' states) reaches it through the main thread's event loop and is checked
/// there against the broadcast it belongs to (`broadcastGeneration()`).
class BroadcasterState final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(int listenerCount READ listenerCount NOTIFY listenerCountChanged)
    Q_PROPERTY(double streamDuration READ streamDuration NOTIFY streamDurationChanged)
    Q_PROPERTY(double connectedDuration READ connectedDuration NOTIFY connectedDurationChanged)
    Q_PROPERTY(int reconnectCountdown READ reconnectCountdown NOTIFY reconnectCountdownChanged)
    Q_PROPERTY(int peakListenerCount READ peakListenerCount NOTIFY peakListenerCountChanged)
    Q_PROPERTY(bool micEnabled READ micEnabled WRITE setMicEnabled NOTIFY micEnabledChanged)
    Q_PROPERTY(bool micMuted READ micMuted WRITE setMicMuted NOTIFY micMutedChanged)
    Q_PROPERTY(float micGain READ micGain WRITE setMicGain NOTIFY micGainChanged)
    Q_PROPERTY(float systemGain READ systemGain WRITE setSystemGain NOTIFY systemGainChanged)
    Q_PROPERTY(bool duckingEnabled READ duckingEnabled WRITE setDuckingEnabled NOTIFY
                   duckingEnabledChanged)
    Q_PROPERTY(float duckAmount READ duckAmount WRITE setDuckAmount NOTIFY duckAmountChanged)
    Q_PROPERTY(bool normalizeLoudness READ normalizeLoudness WRITE setNormalizeLoudness NOTIFY
                   normalizeLoudnessChanged)
    Q_PROPERTY(bool isPreviewing READ isPreviewing NOTIFY isPreviewingChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool showStreamSummary READ showStreamSummary WRITE setShowStreamSummary NOTIFY
                   showStreamSummaryChanged)
    Q_PROPERTY(QString formattedDuration READ formattedDuration NOTIFY streamDurationChanged)
    Q_PROPERTY(QString formattedConnectedDuration READ formattedConnectedDuration NOTIFY
                   connectedDurationChanged)

public:
    /// Levels at silence (dBFS) and the spectrum's floor (dB).
    static constexpr float kSilentLevel = -160.0F;
    static constexpr float kSpectrumFloor = -80.0F;
    static constexpr int kSpectrumBandCount = 64;
    /// The settings key of the chosen input device.
    static constexpr char kSelectedMicDeviceUIDKey[] = "selectedMicDeviceUID";
    /// How long the microphone fades in or out when switched, and when a switched-off microphone
    /// is stopped (after its fade).
    static constexpr float kMicFadeSeconds = 0.3F;
    static constexpr std::chrono::milliseconds kMicStopDelay{350};

    explicit BroadcasterState(BroadcasterDependencies dependencies, QObject* parent = nullptr);
    ~BroadcasterState() override;

    BroadcasterState(const BroadcasterState&) = delete;
    BroadcasterState& operator=(const BroadcasterState&) = delete;

    // ---- Broadcast status ------------------------------------------------------------------
    bool isStreaming() const { return m_isStreaming; }
    model::ConnectionStatus connectionStatus() const { return m_connectionStatus; }
    int listenerCount() const { return m_listenerCount; }
    double streamDuration() const { return m_streamDuration; }
    double connectedDuration() const { return m_connectedDuration; }
    int reconnectCountdown() const { return m_reconnectCountdown; }
    int peakListenerCount() const { return m_peakListenerCount; }
    std::optional<QDateTime> streamStartTime() const { return m_streamStartTime; }
    /// The running broadcast's number: each start takes a new one, so that work of an earlier
    /// broadcast arriving late is told apart and changes nothing.
    std::uint64_t broadcastGeneration() const { return m_broadcastGeneration; }

    /// Whether a broadcast can start: a source is selected and an enabled destination has a
    /// server and either a stream key or a hosted-service API (texts taken as they are).
    bool canStartStreaming() const;
    /// Starts broadcasting the selected source to every enabled destination: one connection per
    /// destination, one encoder per codec (the first enabled destination's codec is the
    /// primary, which processes and meters; the others encode its processed audio), the
    /// connections made in parallel (a hosted destination first starts its stream with the
    /// service). Nothing while a broadcast runs or once the application is quitting; with no
    /// enabled destination, reports "No enabled server destinations" and starts nothing.
    void startBroadcasting();
    /// Stops the broadcast: its summary (when it lasted more than 10 s), the hosted streams
    /// ended, the encoders flushed and their last bytes delivered while the servers are still
    /// connected, then every connection closed and every live figure back at rest. Nothing
    /// while no broadcast runs.
    void stopBroadcasting();
    /// Ends every pending and running connection of the broadcast's destinations; the
    /// broadcast goes on, its audio kept in the send buffers until retryConnection().
    void cancelReconnection();
    /// Makes every destination of the broadcast that is not connected try again at once.
    void retryConnection();
    /// The hosted stream last set up in this broadcast, if any.
    const std::optional<QString>& activeStreamId() const;

    /// The stream duration as "mm:ss" below an hour, else "h:mm:ss" (hours not limited to 24).
    QString formattedDuration() const;
    /// The connected duration in the same form.
    QString formattedConnectedDuration() const;
    /// Seconds as "mm:ss" below an hour, else "h:mm:ss" (whole seconds, truncated).
    static QString durationText(double seconds);

    // ---- Levels, loudness, spectrum, dead air ------------------------------------------------
    float leftLevel() const { return m_leftLevel; }
    float rightLevel() const { return m_rightLevel; }
    float peakLeft() const { return m_peakLeft; }
    float peakRight() const { return m_peakRight; }
    float momentaryLUFS() const { return m_momentaryLUFS; }
    float shortTermLUFS() const { return m_shortTermLUFS; }
    float integratedLUFS() const { return m_integratedLUFS; }
    float loudnessRange() const { return m_loudnessRange; }
    const QList<float>& spectrumBands() const { return m_spectrumBands; }
    bool isSilenceDetected() const { return m_isSilenceDetected; }
    double silenceDurationSeconds() const { return m_silenceDurationSeconds; }

    // ---- Metadata and now playing ----------------------------------------------------------
    const StreamMetadata& currentMetadata() const { return m_currentMetadata; }
    /// Stores what is on air and, during a broadcast, sends its title to every connected server
    /// and title, artist and genre to every hosted stream (outcomes are only logged).
    void updateMetadata(const StreamMetadata& metadata);
    const audio::NowPlayingInfo& nowPlayingInfo() const { return m_nowPlayingInfo; }

    // ---- Sources and devices -----------------------------------------------------------------
    const std::optional<model::AudioSource>& selectedSource() const { return m_selectedSource; }
    /// Also stores the choice in the settings, at every assignment.
    void setSelectedSource(std::optional<model::AudioSource> source);
    const QList<model::AudioSource>& availableSources() const { return m_availableSources; }
    void setAvailableSources(QList<model::AudioSource> sources);
    const QList<audio::InputDevice>& availableMicDevices() const { return m_availableMicDevices; }
    void setAvailableMicDevices(QList<audio::InputDevice> devices);
    const std::optional<QString>& selectedMicDeviceUID() const { return m_selectedMicDeviceUID; }
    /// Stores the choice (or removes it when absent), at every assignment; the running
    /// microphone keeps its device until the next broadcast.
    void setSelectedMicDeviceUID(std::optional<QString> uid);

    /// Rebuilds the capturable sources from the sound server's streams: "All System Audio" first,
    /// then our own family's applications, then the rest by name. The choice is left as it is.
    /// The server is asked off the main thread: when it does not answer within
    /// BroadcasterDependencies::soundServerWait, the list stays as it is until the answer comes.
    void refreshAudioSources();
    /// The capturable sources as the sound server reports them now, in the order that
    /// refreshAudioSources() keeps (the available sources when it does not answer within the
    /// wait); the available sources stay as they are.
    QList<model::AudioSource> listCapturableSources() const;
    /// Reads the input devices anew, off the main thread and with the same wait as
    /// refreshAudioSources().
    void refreshMicDevices();

    // ---- Microphone, mixer, normalisation (each reaches the running broadcast) ---------------
    bool micEnabled() const { return m_micEnabled; }
    /// On: starts the running capture's microphone and fades it in. Off: fades it out and stops
    /// it kMicStopDelay later, unless it has been switched on again meanwhile.
    void setMicEnabled(bool enabled);
    bool micMuted() const { return m_micMuted; }
    void setMicMuted(bool muted);
    float micGain() const { return m_micGain; }
    void setMicGain(float gain);
    float systemGain() const { return m_systemGain; }
    void setSystemGain(float gain);
    bool duckingEnabled() const { return m_duckingEnabled; }
    void setDuckingEnabled(bool enabled);
    float duckAmount() const { return m_duckAmount; }
    void setDuckAmount(float amount);
    bool normalizeLoudness() const { return m_normalizeLoudness; }
    /// Reaches the running primary pipeline (the secondaries never normalise).
    void setNormalizeLoudness(bool enabled);

    // ---- Destinations ----------------------------------------------------------------------
    const model::ServerDestinationList& destinations() const { return m_destinations; }
    /// Replaces the list; stores nothing (the editors store it, saveDestinations()).
    void setDestinations(model::ServerDestinationList destinations);
    /// The enabled destinations, in list order: those the next broadcast goes to.
    model::ServerDestinationList activeDestinations() const;
    /// The destinations of the running broadcast, in list order: those enabled at its start and
    /// not removed since; none between broadcasts. The enable switch counts for the next
    /// broadcast: a destination switched off while live stays in this one until its stop, and
    /// one switched on joins the next. Every live figure (statuses, health, listeners, titles,
    /// the summary) and the reconnection controls take these.
    model::ServerDestinationList broadcastDestinations() const;
    /// The first destination's configuration, enabled or not; the defaults for an empty list.
    model::StreamConfig streamConfig() const;
    /// Stores `config` as the first destination's configuration; nothing for an empty list.
    void setStreamConfig(const model::StreamConfig& config);
    /// What a store of the list reports: the warning the user was given, if any (then some of
    /// the change lasts only until the application quits). It tells what is known when the
    /// store returns: a keyring write still under way, or waiting for the keyring to read the
    /// stored keys back first, counts as made (with a working keyring every write is under way
    /// for a moment); should the keyring then fail or not answer in time, that is reported once,
    /// when it happens, and the keys stay for the session.
    using StoreOutcome = std::optional<ServerDestinationStoreWarning>;
    /// Appends the destination and stores the list. A destination added during a broadcast
    /// joins the next one.
    StoreOutcome addDestination(std::shared_ptr<model::ServerDestination> destination);
    /// Removes every destination with this id and stores the list (also when none had it); a
    /// removed destination leaves the running broadcast at once: its connection closes, its
    /// hosted stream ends (one the service has not answered for yet ends when the answer comes;
    /// the stop does not end it again), it leaves the routes, the adaptive bitrate's grading and
    /// the first-attempt check (what it dropped stays counted), and its stream key leaves the
    /// keyring.
    StoreOutcome removeDestination(const QUuid& id);
    /// Stores the whole list: the stored fields in the settings, the stream keys in the keyring
    /// (once it has read back the keys it holds, so that none is written over). A problem is
    /// reported as a warning; a key the keyring cannot take stays for the session.
    StoreOutcome saveDestinations();
    void saveConfig() { saveDestinations(); }
    /// A new destination of the hosted service, with this installation's settings for its host,
    /// port, TLS and API address (see ServerDestination::zelvorOnline); not yet in the list.
    std::shared_ptr<model::ServerDestination> makeZelvorOnlineDestination() const;
    /// Gives the destination `config` on behalf of another program (the control API), which the
    /// user does not see doing it. When that sends the stream key somewhere else (another
    /// server, port, TLS switch or hosted-service API) while a key is stored for the destination,
    /// or may be (the keyring has not given it back yet), the key is forgotten for good (see
    /// DestinationStore::forgetKey()) and the user is warned, naming the destination as it was
    /// named before and its new server (or that its stream API address changed). Stores nothing.
    /// Whether a key was forgotten.
    bool reconfigureForOtherProgram(model::ServerDestination& destination,
                                    model::StreamConfig config);
    /// Whether `config` names the hosted service's own API (the one address the access token
    /// goes to) but another Icecast server than the service's: the stream key the service hands
    /// out would go to that server.
    bool pointsHostedKeysElsewhere(const model::StreamConfig& config) const;
    /// Whether `config`'s API address is the hosted service's own (the trusted one), whose
    /// stream keys go only to the service's server.
    bool usesHostedAPI(const model::StreamConfig& config) const;

    // ---- Errors and events -----------------------------------------------------------------
    /// The one way a problem reaches the user (see ErrorReporter).
    void
    surfaceError(const QString& message, BroadcasterErrorSeverity severity, const QString& source);
    void dismissError();
    std::optional<QString> lastError() const;
    BroadcasterErrorSeverity lastErrorSeverity() const;
    const QList<BroadcasterEvent>& errorEvents() const;
    /// Tells of a user-session switch during a broadcast (nothing is stopped).
    void notifyUserSessionSwitched();
    const std::optional<QString>& healthWarningMessage() const { return m_healthWarningMessage; }
    void setHealthWarningMessage(std::optional<QString> message);
    const std::optional<StreamSummary>& lastStreamSummary() const { return m_lastStreamSummary; }
    /// The broadcast the last summary sums up: a number of its own for each broadcast, the same
    /// while that summary grows (the audio a connection loses as it closes after the stop).
    std::uint64_t lastStreamSummaryGeneration() const { return m_lastStreamSummaryGeneration; }
    bool showStreamSummary() const { return m_showStreamSummary; }
    void setShowStreamSummary(bool show);
    streaming::QualityTier previousQualityTier() const { return m_previousQualityTier; }

    // ---- Recording, preview, schedule, hosted service -----------------------------------------
    bool isPreviewing() const { return m_isPreviewing; }
    bool isRecording() const { return m_isRecording; }
    /// During a broadcast and not yet recording: opens a new local recording (48000 Hz stereo)
    /// of the processed stream. A recorder refusal (too little space, a file that cannot be
    /// made) is reported as "Failed to start recording. Check disk space and permissions."
    void startRecording();
    /// Ends the local recording, if one runs. The broadcast's stop ends it too.
    void stopRecording();
    /// Outside a broadcast, with a source selected and no preview running: plays the source on
    /// the default output through a new preview player. A player that fails to play is only
    /// logged; the preview counts as running until stopPreview().
    void startPreview();
    /// Ends the preview, if any. A broadcast's start ends it too.
    void stopPreview();
    void togglePreview();

    const std::optional<model::ScheduledBroadcast>& scheduledBroadcast() const
    {
        return m_scheduledBroadcast;
    }
    /// Replaces any schedule with this one and looks at it every second: once it is armed, its
    /// start time has come and no broadcast runs, it starts a broadcast, and (with a duration)
    /// stops that same broadcast after the duration. A one-off schedule is then removed; a
    /// recurring one moves to the first day after now at the same local time.
    void armSchedule(model::ScheduledBroadcast schedule);
    /// The application is quitting: from now on no broadcast starts (by key, button, the local
    /// API or the schedule), no schedule is armed, and the local API takes no change; the armed
    /// schedule is removed for the rest of the session (schedules are not stored). A live
    /// broadcast is left for the quit to end.
    void closeForQuit();
    bool isQuitting() const { return m_isQuitting; }
    /// Removes the schedule. A timed stop of a broadcast it already started stays pending.
    void cancelSchedule();
    /// The wall time (UTC) on the controller's clock: the time its schedule is checked against.
    QDateTime wallNow() const;
    const std::optional<QString>& authToken() const { return m_authToken; }
    /// The hosted service's access token, handed over by the application.
    void setAuthToken(std::optional<QString> token);

    // ---- Long-lived workers ----------------------------------------------------------------
    audio::AudioProcessor& audioProcessor() { return *m_audioProcessor; }
    /// The running broadcast's DSP engine, which carries the equaliser while it is enabled with
    /// a band list; none between broadcasts. Its own lock guards it against the processing.
    audio::DspEngine* dspEngine() const;
    audio::SpectrumAnalyzer& spectrumAnalyzer() { return *m_spectrumAnalyzer; }
    audio::StreamRecorder& streamRecorder() { return *m_streamRecorder; }
    streaming::StreamHealthModel& streamHealthModel() { return *m_streamHealthModel; }
    streaming::AdaptiveBitrateManager& adaptiveBitrateManager()
    {
        return *m_adaptiveBitrateManager;
    }
    streaming::NetworkMonitor& networkMonitor() { return *m_networkMonitor; }
    audio::SilenceDetector& silenceDetector() { return *m_silenceDetector; }
    /// Made on first use.
    audio::NowPlayingMonitor& nowPlayingMonitor();
    /// The running broadcast's capture and primary pipeline, to read what reached them; none
    /// between broadcasts.
    const audio::AudioCaptureManager* runningCapture() const { return m_captureManager.get(); }
    const encoding::EncodingPipeline* primaryPipeline() const;
    /// Whether the control API was made (not in a test run).
    bool hasControlServer() const { return m_controlServer != nullptr; }
    /// Whether a request that ends a hosted stream is still unanswered (quitting waits for it).
    bool isEndingHostedStreams() const;

Q_SIGNALS:
    void isStreamingChanged();
    void connectionStatusChanged();
    void listenerCountChanged();
    void streamDurationChanged();
    void connectedDurationChanged();
    void reconnectCountdownChanged();
    void peakListenerCountChanged();
    void streamStartTimeChanged();
    void levelsChanged();   ///< any of the four level read-outs
    void loudnessChanged(); ///< any of the three loudness figures or the range
    void spectrumBandsChanged();
    void isSilenceDetectedChanged();
    void silenceDurationSecondsChanged();
    void currentMetadataChanged();
    void nowPlayingInfoChanged();
    void selectedSourceChanged();
    void availableSourcesChanged();
    void availableMicDevicesChanged();
    void selectedMicDeviceUIDChanged();
    void micEnabledChanged();
    void micMutedChanged();
    void micGainChanged();
    void systemGainChanged();
    void duckingEnabledChanged();
    void duckAmountChanged();
    void normalizeLoudnessChanged();
    void destinationsChanged();
    void lastErrorChanged();
    void lastErrorSeverityChanged();
    void errorEventsChanged();
    void healthWarningMessageChanged();
    void lastStreamSummaryChanged();
    void showStreamSummaryChanged();
    void isPreviewingChanged();
    void isRecordingChanged();
    void scheduledBroadcastChanged();
    void authTokenChanged();

private:
    using DestinationPtr = std::shared_ptr<model::ServerDestination>;

    /// Assigns and tells the observers when the value changed.
    template <typename T>
    void assign(T& field, T value, void (BroadcasterState::*changed)())
    {
        if (field == value) {
            return;
        }
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }

    using SessionPtr = std::shared_ptr<internal::DestinationSession>;

    // Broadcast start, fan-out and stop.
    void startPipelines(const model::ServerDestinationList& active);
    void startCapture();
    void showTapDiagnostic(std::uint64_t generation);
    /// Runs `work` every `interval` while the running broadcast lasts, on a fixed schedule from
    /// now: a late firing does not move the ones after it. `due`: when the next one is due (none
    /// for the first, `interval` from now).
    void repeatWhileLive(common::TimerQueue::TimerId& timer,
                         std::chrono::steady_clock::duration interval,
                         void (BroadcasterState::*work)(),
                         std::optional<std::chrono::steady_clock::time_point> due = std::nullopt);
    void tick();
    void updateLevels();
    void setLevels(const audio::LevelMeter::Levels& levels);
    void setLoudness(const audio::LoudnessMeter::Readings& loudness);
    void resetLiveFigures();
    /// The session of this broadcast for the destination, if the report or reply belongs to it.
    SessionPtr currentSession(std::uint64_t generation, const QUuid& destinationId) const;
    /// The running broadcast's session of the destination, if it has one.
    SessionPtr sessionOf(const QUuid& destinationId) const;
    std::shared_ptr<streaming::IcecastClient> clientOf(const DestinationPtr& destination) const;
    /// The listeners of the broadcast's destinations together.
    int listenerSum() const;
    /// The audio the running broadcast has dropped so far, as every part counts it now.
    std::int64_t droppedFramesSoFar() const;

    /// A connection of that broadcast closed with audio still waiting and gave up on it: the
    /// frames count as dropped, in the live figures or, once stopped, in its summary.
    void onAudioLostAtClose(std::uint64_t generation, std::int64_t frames);

    // Destination status and reconnection.
    void onClientStateChange(std::uint64_t generation,
                             const QUuid& destinationId,
                             const model::ConnectionStatus& status);
    void updateAggregateStatus();
    void updateConnectedTime();
    void startReconnectCountdown(double intervalSeconds);
    void stopReconnectCountdown();
    void reconnectCountdownTick();
    void setConnectionStatus(const model::ConnectionStatus& status);
    void setReconnectCountdown(int seconds);
    void setConnectedDuration(double seconds);
    void setStreamDuration(double seconds);

    // Connections and hosted streams.
    void connectDestinations(std::uint64_t generation, const model::ServerDestinationList& active);
    /// The hosted streams, which ask the controller for sessions and connections.
    std::unique_ptr<internal::HostedStreams> makeHostedStreams();
    void connectDestination(std::uint64_t generation, const DestinationPtr& destination);
    /// Notes how a destination's first attempt of this broadcast ended, then checks them all.
    void firstAttemptEnded(const QUuid& destinationId, bool connected);
    /// When every first attempt has ended and none connected, tells the user, once.
    void checkFirstAttempts();

    void restoreSelectedSource();
    audio::SoundServerQuery<QList<model::AudioSource>>& sourceQuery() const;
    void installHandlers();
    void onLowDiskSpace();
    void onNowPlayingChanged(const audio::NowPlayingInfo& info);
    void stopMicrophoneIfStillOff();
    void setIsRecording(bool recording);
    void tearDown();

    // Schedule.
    void startScheduleCheck();
    void checkSchedule();

    BroadcasterDependencies m_dependencies;
    common::Clock& m_clock;
    common::TimerQueue m_timers;
    common::MainThreadHop m_hop;
    std::unique_ptr<ErrorReporter> m_reporter;

    // Broadcast status.
    bool m_isStreaming = false;
    model::ConnectionStatus m_connectionStatus;
    int m_listenerCount = 0;
    double m_streamDuration = 0.0;
    double m_connectedDuration = 0.0;
    int m_reconnectCountdown = 0;
    int m_peakListenerCount = 0;
    std::optional<QDateTime> m_streamStartTime;
    std::uint64_t m_broadcastGeneration = 0;

    // Levels, loudness, spectrum, dead air.
    float m_leftLevel = kSilentLevel;
    float m_rightLevel = kSilentLevel;
    float m_peakLeft = kSilentLevel;
    float m_peakRight = kSilentLevel;
    float m_momentaryLUFS;
    float m_shortTermLUFS;
    float m_integratedLUFS;
    float m_loudnessRange = 0.0F;
    QList<float> m_spectrumBands;
    bool m_isSilenceDetected = false;
    double m_silenceDurationSeconds = 0.0;

    StreamMetadata m_currentMetadata;
    audio::NowPlayingInfo m_nowPlayingInfo;

    std::optional<model::AudioSource> m_selectedSource;
    QList<model::AudioSource> m_availableSources;
    QList<audio::InputDevice> m_availableMicDevices;
    // The sound server's lists, asked off the main thread; each made at its first use.
    mutable std::unique_ptr<audio::SoundServerQuery<QList<model::AudioSource>>> m_sourceQuery;
    std::unique_ptr<audio::SoundServerQuery<QList<audio::InputDevice>>> m_micDeviceQuery;
    std::optional<QString> m_selectedMicDeviceUID;

    bool m_micEnabled = false;
    bool m_micMuted = false;
    float m_micGain = 1.0F;
    float m_systemGain = 1.0F;
    bool m_duckingEnabled = false;
    float m_duckAmount = 0.3F;
    bool m_normalizeLoudness = false;

    model::ServerDestinationList m_destinations;
    std::unique_ptr<internal::DestinationStore> m_destinationStore;

    std::optional<QString> m_healthWarningMessage;
    std::optional<StreamSummary> m_lastStreamSummary;
    std::uint64_t m_lastStreamSummaryGeneration = 0; // the broadcast it sums up
    bool m_showStreamSummary = false;
    streaming::QualityTier m_previousQualityTier = streaming::QualityTier::unknown;

    bool m_isPreviewing = false;
    bool m_isRecording = false;
    bool m_isQuitting = false;
    std::optional<model::ScheduledBroadcast> m_scheduledBroadcast;
    /// The running preview's player; a new one for every preview.
    std::shared_ptr<audio::AudioPreviewPlayer> m_previewPlayer;
    /// The schedule's one-second check, while a schedule is set.
    common::TimerQueue::TimerId m_scheduleCheckTimer = common::TimerQueue::TimerId::none;
    std::optional<QString> m_authToken;

    // Long-lived workers, made in this order.
    std::shared_ptr<audio::AudioProcessor> m_audioProcessor;
    std::shared_ptr<audio::SpectrumAnalyzer> m_spectrumAnalyzer;
    std::shared_ptr<audio::StreamRecorder> m_streamRecorder;
    std::unique_ptr<streaming::StreamHealthModel> m_streamHealthModel;
    std::unique_ptr<streaming::AdaptiveBitrateManager> m_adaptiveBitrateManager;
    std::unique_ptr<streaming::NetworkMonitor> m_networkMonitor;
    std::unique_ptr<audio::SilenceDetector> m_silenceDetector;
    std::unique_ptr<audio::NowPlayingMonitor> m_nowPlayingMonitor; // made on first use
    std::unique_ptr<ControlServer> m_controlServer;

    // The running broadcast's objects; none between broadcasts.
    std::unique_ptr<audio::AudioCaptureManager> m_captureManager;
    /// The pipelines and what they do for the connections (made with the workers).
    std::unique_ptr<internal::BroadcastPipelines> m_pipelines;
    /// What each destination of the running broadcast has of its own (its connection, hosted
    /// stream and send buffer), by destination id.
    std::map<QUuid, SessionPtr> m_sessions;
    /// How each destination's first attempt of this broadcast ended (connected or not); absent
    /// while it runs. Emptied once all have ended and been judged.
    std::map<QUuid, std::optional<bool>> m_firstAttempts;
    /// The frames dropped by destinations removed during the broadcast.
    std::int64_t m_removedDroppedFrames = 0;
    /// The hosted streams: the stream API clients and the streams they start and end.
    std::unique_ptr<internal::HostedStreams> m_hostedStreams;
    /// Keeps the system from idling while live.
    std::unique_ptr<BroadcastActivity> m_activity;
    int m_listenerPollCounter = 0;

    // Time of the running broadcast, on the steady clock.
    std::optional<std::chrono::steady_clock::time_point> m_streamStartSteady;
    common::TimerQueue::TimerId m_tickTimer = common::TimerQueue::TimerId::none;
    common::TimerQueue::TimerId m_meterTimer = common::TimerQueue::TimerId::none;
    /// The network's loss has been reported; cleared once it is back. Neither a start nor a stop
    /// clears it, so a network still down at the next start is not reported again.
    bool m_networkDownWarningShown = false;
    common::TimerQueue::TimerId m_tapDiagnosticTimer = common::TimerQueue::TimerId::none;
    common::TimerQueue::TimerId m_countdownTimer = common::TimerQueue::TimerId::none;
    std::unique_ptr<internal::ReconnectCountdown> m_countdown;
    std::unique_ptr<internal::ConnectedTime> m_connectedTime;
};

} // namespace zelvor::broadcast
