/*
 * Keeps the state of the broadcast controller and links it to the parts that do the work. The
 * constructor builds those parts, loads the destinations and settings, and outside a test run
 * scans the sound server, installs the handlers and starts the control server last; tearDown()
 * stops them again. A setter hands its value and change signal to assign() and, where it concerns
 * the mixer, passes the value on to the capture if there is one. Slow answers from the sound
 * server and the keyring arrive later through callbacks and signals. Problems are reported through
 * surfaceError(), whose reporter's signals are forwarded as this object's own.
 */
#include "broadcast/broadcaster_state.h"

#include "account/stream_api_client.h"
#include "audio/audio_capture_manager.h"
#include "audio/audio_processor.h"
#include "audio/now_playing_monitor.h"
#include "audio/now_playing_source.h"
#include "audio/process_tap_manager.h"
#include "audio/silence_detector.h"
#include "audio/sound_server_query.h"
#include "audio/spectrum_analyzer.h"
#include "audio/stream_recorder.h"
#include "broadcast/error_reporter.h"
#include "broadcast/internal/broadcast_pipelines.h"
#include "broadcast/internal/connection_tracker.h"
#include "broadcast/internal/destination_session.h"
#include "broadcast/internal/destination_store.h"
#include "broadcast/internal/hosted_streams.h"
#include "broadcast/internal/source_selection.h"
#include "common/keyring_session.h"
#include "common/logging.h"
#include "common/outside_text.h"
#include "common/settings_store.h"
#include "encoding/encoding_pipeline.h"
#include "streaming/adaptive_bitrate_manager.h"
#include "streaming/icecast_client.h"
#include "streaming/network_monitor.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zelvor::broadcast {

ZELVOR_LOGGING_CATEGORY(lcBroadcasterState, "BroadcasterState")

using namespace Qt::StringLiterals;

namespace {

// Loudness is logarithmic, so no signal has no finite value; minus infinity compares below every
// finite reading.
constexpr float kNoLoudness = -std::numeric_limits<float>::infinity();

std::unique_ptr<audio::StreamRecorder> makeRecorder(const BroadcasterDependencies& dependencies)
{
    // With no folder given, the recorder is made with its own defaults, and the free-space query,
    // the clock and the file opener of the dependencies are not passed on.
    if (dependencies.recordingsDirectory.isEmpty()) {
        return std::make_unique<audio::StreamRecorder>();
    }
    return std::make_unique<audio::StreamRecorder>(dependencies.recordingsDirectory,
                                                   dependencies.recordingsFreeSpace,
                                                   *dependencies.clock,
                                                   dependencies.openRecordingFile);
}

} // namespace

// The initialisers read m_dependencies, and members are initialised in the order the class
// declares them: m_dependencies must be declared before m_clock, and m_clock before m_timers and
// m_reporter. The clock, settings, keyring and network path source are dereferenced without a
// check, so they must not be null.
BroadcasterState::BroadcasterState(BroadcasterDependencies dependencies, QObject* parent)
    : QObject(parent), m_dependencies(std::move(dependencies)), m_clock(*m_dependencies.clock),
      m_timers(m_clock), m_reporter(std::make_unique<ErrorReporter>(m_clock)),
      m_momentaryLUFS(kNoLoudness), m_shortTermLUFS(kNoLoudness), m_integratedLUFS(kNoLoudness),
      m_spectrumBands(kSpectrumBandCount, kSpectrumFloor),
      m_selectedSource(model::AudioSource::systemWide()),
      m_availableSources{model::AudioSource::systemWide()},
      m_countdown(std::make_unique<internal::ReconnectCountdown>()),
      m_connectedTime(std::make_unique<internal::ConnectedTime>())
{
    // The reporter's three signals are passed on unchanged, so an observer connects to this object
    // and needs no access to the reporter.
    QObject::connect(m_reporter.get(),
                     &ErrorReporter::lastErrorChanged,
                     this,
                     &BroadcasterState::lastErrorChanged);
    QObject::connect(m_reporter.get(),
                     &ErrorReporter::lastErrorSeverityChanged,
                     this,
                     &BroadcasterState::lastErrorSeverityChanged);
    QObject::connect(m_reporter.get(),
                     &ErrorReporter::errorEventsChanged,
                     this,
                     &BroadcasterState::errorEventsChanged);

    common::SettingsStore& settings = *m_dependencies.settings;
    // The keyring is never waited for: the list comes from the settings now, its keys when the
    // keyring answers. Its failure is reported once, for the sign-in's items too.
    QObject::connect(m_dependencies.keyring,
                     &common::KeyringSession::becameUnavailable,
                     this,
                     [this](const common::SecretStoreError& cause) {
                         surfaceError(common::KeyringSession::warningText(cause),
                                      BroadcasterErrorSeverity::warning,
                                      u"System"_s);
                     });
    // The store gets a function and not a copy of the list, so it reads m_destinations as it
    // stands when it asks. That is why the methods below change the list first and save
    // afterwards.
    m_destinationStore = std::make_unique<internal::DestinationStore>(
        settings, *m_dependencies.keyring, [this] { return m_destinations; });
    QObject::connect(m_destinationStore.get(),
                     &internal::DestinationStore::keysArrived,
                     this,
                     &BroadcasterState::destinationsChanged);
    QObject::connect(m_destinationStore.get(),
                     &internal::DestinationStore::problem,
                     this,
                     [this](const ServerDestinationStoreWarning& problem) {
                         surfaceError(
                             problem.description(), BroadcasterErrorSeverity::warning, u"System"_s);
                     });
    // The store's signals are connected before this call, so nothing it emits while loading is
    // lost. The list is set without destinationsChanged, since no outside observer can be
    // connected before the constructor has returned.
    LoadedServerDestinations loaded = m_destinationStore->load();
    m_destinations = std::move(loaded.destinations);

    const QVariant micDevice = settings.value(QString::fromLatin1(kSelectedMicDeviceUIDKey));
    // A missing value, or one of another type, leaves no microphone selected. Without the check
    // toString() would turn a stored number 5 into the device id "5".
    if (micDevice.typeId() == QMetaType::QString) {
        m_selectedMicDeviceUID = micDevice.toString();
    }

    m_audioProcessor = std::make_unique<audio::AudioProcessor>(48000.0);
    m_spectrumAnalyzer = std::make_unique<audio::SpectrumAnalyzer>(2048, 48000.0);
    m_streamRecorder = makeRecorder(m_dependencies);
    m_streamHealthModel = std::make_unique<streaming::StreamHealthModel>(m_clock);
    m_adaptiveBitrateManager =
        std::make_unique<streaming::AdaptiveBitrateManager>(m_clock, 128'000);
    m_networkMonitor =
        std::make_unique<streaming::NetworkMonitor>(*m_dependencies.networkPathSource);
    m_silenceDetector = std::make_unique<audio::SilenceDetector>(m_clock);
    // Comes after the bitrate manager, which is dereferenced here.
    m_pipelines = std::make_unique<internal::BroadcastPipelines>(
        *m_adaptiveBitrateManager, m_sessions, m_dependencies.diagnosticsDirectory);
    m_hostedStreams = makeHostedStreams();

    // What the load could not store for good, the user should know.
    if (loaded.warning) {
        surfaceError(loaded.warning->description(), BroadcasterErrorSeverity::warning, u"System"_s);
    }

    // No scan has run at this point, so the stored source is matched against a list that holds the
    // system-wide entry alone.
    if (m_dependencies.isTestRun) {
        restoreSelectedSource();
        return;
    }
    // The scans come before the restore, because the stored source is looked up in the list they
    // fill. Each may wait for the sound server as long as soundServerWait: with the default of 500
    // ms, a stalled server holds up the start by about a second in all.
    refreshAudioSources();
    refreshMicDevices();
    restoreSelectedSource();
    installHandlers();
    // Last, because the server is given this object and may call it as soon as it runs; by now the
    // members it can reach are built. The factory may also return null, which means no control
    // API.
    if (m_dependencies.makeControlServer) {
        m_controlServer = m_dependencies.makeControlServer(*this);
        if (m_controlServer) {
            m_controlServer->start();
        }
    }
}

BroadcasterState::~BroadcasterState()
{
    // Runs while the members still exist; their own destructors follow once this body is done.
    tearDown();
}

void BroadcasterState::tearDown()
{
    // The control server goes first, so that no command from outside reaches a controller that is
    // half taken down.
    if (m_controlServer) {
        m_controlServer->stop();
        m_controlServer.reset();
    }
    // Audio flows from the capture through the encoders to the clients. Stopping in that same
    // order means no stage feeds one that has already ended.
    if (m_captureManager) {
        m_captureManager->stopCapture();
    }
    m_pipelines->stop();
    for (auto& [id, session] : m_sessions) {
        if (session->client) {
            session->client->disconnect();
        }
    }
    // The recorder's and the monitor's handlers hold this object; they go before it does.
    m_streamRecorder->setOnLowDiskSpace({});
    // The member is tested directly, because nowPlayingMonitor() would create a monitor just to
    // clear its handler.
    if (m_nowPlayingMonitor) {
        m_nowPlayingMonitor->setOnNowPlayingChanged({});
    }
    // A hosted-stream call in flight holds its client; without this, the client and its
    // network thread would outlive the controller, to the end of the process.
    m_hostedStreams->deleteClients();
}

// ---- Start-up ------------------------------------------------------------------------------

void BroadcasterState::restoreSelectedSource()
{
    const QVariant stored =
        m_dependencies.settings->value(QString::fromLatin1(internal::kSelectedSourceKey));
    // Nothing stored and a value of the wrong type are both passed on as "no text", which stays
    // distinct from a stored empty string.
    const std::optional<QString> text = stored.typeId() == QMetaType::QString
                                            ? std::optional<QString>(stored.toString())
                                            : std::nullopt;
    const auto fileExists =
        m_dependencies.fileExists ? m_dependencies.fileExists : [](const QString& path) {
            return QFileInfo::exists(path);
        };
    // Going through the setter also writes the result back to the settings, so the key afterwards
    // holds the source that is really selected and not one that could not be restored.
    setSelectedSource(internal::restoredSource(text, m_availableSources, fileExists));
}

void BroadcasterState::installHandlers()
{
    // The recorder reports from its writer thread; the report is carried out here, and not at
    // all once this object is gone.
    QPointer<BroadcasterState> self(this);
    // The call is queued to this object's thread, so the writer thread neither runs
    // onLowDiskSpace() nor waits for it. The pointer is tested again inside, since time passes
    // between the report and its delivery.
    m_streamRecorder->setOnLowDiskSpace([self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) {
                    self->onLowDiskSpace();
                }
            },
            Qt::QueuedConnection);
    });
    // At start-up this is the call that creates the monitor. The handler runs within the monitor's
    // own call, with no queue in between.
    nowPlayingMonitor().setOnNowPlayingChanged([self](const audio::NowPlayingInfo& info) {
        if (self) {
            self->onNowPlayingChanged(info);
        }
    });
}

// Brings the flag in line and tells the user; the recorder itself is not called from here.
void BroadcasterState::onLowDiskSpace()
{
    setIsRecording(false);
    surfaceError(u"Recording stopped — disk space critically low"_s,
                 BroadcasterErrorSeverity::critical,
                 u"Recording"_s);
}

void BroadcasterState::onNowPlayingChanged(const audio::NowPlayingInfo& info)
{
    assign(m_nowPlayingInfo, info, &BroadcasterState::nowPlayingInfoChanged);
    // The player's state is kept even off air, but listeners get it only while streaming. An empty
    // title, as when a player stops, leaves the last title on the stream.
    if (!m_isStreaming || info.title.isEmpty()) {
        return;
    }
    // Starts from a copy of the current metadata, so the fields other than title and artist keep
    // their values. An empty artist does replace the old one, so a new title never appears with
    // the previous artist.
    StreamMetadata metadata = m_currentMetadata;
    metadata.title = info.title;
    metadata.artist = info.artist;
    updateMetadata(metadata);
}

// The result refers to the hosted streams' own value; copy it if it must outlast a change there.
const std::optional<QString>& BroadcasterState::activeStreamId() const
{
    return m_hostedStreams->activeStreamId();
}

bool BroadcasterState::isEndingHostedStreams() const
{
    return m_hostedStreams->isEnding();
}

// May be null, as may primaryPipeline(), so a caller has to test the pointer before each use and
// should not keep it across a stop.
audio::DspEngine* BroadcasterState::dspEngine() const
{
    return m_pipelines->dspEngine();
}

const encoding::EncodingPipeline* BroadcasterState::primaryPipeline() const
{
    return m_pipelines->primary();
}

// Creates the monitor on the first call and returns the same one afterwards. A missing factory and
// a factory that returns null end the same way: in a monitor without a source.
audio::NowPlayingMonitor& BroadcasterState::nowPlayingMonitor()
{
    if (!m_nowPlayingMonitor) {
        std::unique_ptr<audio::NowPlayingSource> source;
        if (m_dependencies.makeNowPlayingSource) {
            source = m_dependencies.makeNowPlayingSource();
        }
        m_nowPlayingMonitor =
            source ? std::make_unique<audio::NowPlayingMonitor>(std::move(source), m_clock)
                   : std::make_unique<audio::NowPlayingMonitor>();
    }
    return *m_nowPlayingMonitor;
}

void BroadcasterState::refreshAudioSources()
{
    // The answer takes one of two ways: in time, it is returned and set here; late, the callback
    // sets it. Until then the old list stays in place, so a slow server never empties it.
    if (auto sources = sourceQuery().ask(
            [this](QList<model::AudioSource> answer) { setAvailableSources(std::move(answer)); })) {
        setAvailableSources(std::move(*sources));
    }
}

QList<model::AudioSource> BroadcasterState::listCapturableSources() const
{
    // The caller decides now, with what there is: a late answer is of no use to it.
    return sourceQuery().ask({}).value_or(m_availableSources);
}

audio::SoundServerQuery<QList<model::AudioSource>>& BroadcasterState::sourceQuery() const
{
    // One query for both, so that a stalled server holds one thread, not one per request.
    if (!m_sourceQuery) {
        // Created on first use, even from the const method. The work function captures nothing, so
        // it cannot touch this object's state from wherever the query runs it.
        m_sourceQuery = std::make_unique<audio::SoundServerQuery<QList<model::AudioSource>>>(
            m_dependencies.audioBackend,
            [](audio::AudioBackend& backend) {
                return internal::capturableSources(
                    audio::ProcessTapManager::listAudioProcesses(backend));
            },
            m_dependencies.soundServerWait);
    }
    return *m_sourceQuery;
}

void BroadcasterState::refreshMicDevices()
{
    // Separate from the source query, as the answer has another type; the two ways of delivery are
    // the same as in refreshAudioSources().
    if (!m_micDeviceQuery) {
        m_micDeviceQuery = std::make_unique<audio::SoundServerQuery<QList<audio::InputDevice>>>(
            m_dependencies.audioBackend,
            &audio::MicrophoneManager::listInputDevices,
            m_dependencies.soundServerWait);
    }
    if (auto devices = m_micDeviceQuery->ask([this](QList<audio::InputDevice> answer) {
            setAvailableMicDevices(std::move(answer));
        })) {
        setAvailableMicDevices(std::move(*devices));
    }
}

// ---- Sources and devices ---------------------------------------------------------------------

void BroadcasterState::setSelectedSource(std::optional<model::AudioSource> source)
{
    // The text is made before assign() is called, because the source is moved from there.
    m_dependencies.settings->setValue(QString::fromLatin1(internal::kSelectedSourceKey),
                                      internal::storedSourceText(source));
    assign(m_selectedSource, std::move(source), &BroadcasterState::selectedSourceChanged);
}

void BroadcasterState::setAvailableSources(QList<model::AudioSource> sources)
{
    // Only the list changes. A selected source that is missing from the new list stays selected,
    // as the scan of a moment does not overrule the user's choice.
    assign(m_availableSources, std::move(sources), &BroadcasterState::availableSourcesChanged);
}

void BroadcasterState::setAvailableMicDevices(QList<audio::InputDevice> devices)
{
    assign(
        m_availableMicDevices, std::move(devices), &BroadcasterState::availableMicDevicesChanged);
}

void BroadcasterState::setSelectedMicDeviceUID(std::optional<QString> uid)
{
    const QString key = QString::fromLatin1(kSelectedMicDeviceUIDKey);
    if (uid) {
        m_dependencies.settings->setValue(key, *uid);
    } else {
        // No selection is stored as an absent key, which the constructor reads back as none.
        m_dependencies.settings->remove(key);
    }
    assign(m_selectedMicDeviceUID, std::move(uid), &BroadcasterState::selectedMicDeviceUIDChanged);
}

// ---- Microphone, mixer, normalisation --------------------------------------------------------

void BroadcasterState::setMicEnabled(bool enabled)
{
    // The switch records what the user wants, even with no capture to apply it to.
    assign(m_micEnabled, enabled, &BroadcasterState::micEnabledChanged);
    if (enabled) {
        if (m_captureManager) {
            // A microphone that cannot start is reported by the capture; the switch stays on.
            m_captureManager->setMicEnabled(true);
            // The microphone is started before the fade, so that there is a signal to bring up.
            m_captureManager->fadeMic(1.0F, kMicFadeSeconds);
        }
        return;
    }
    if (m_captureManager) {
        // The device keeps running during the fade; stopping it at once would cut the voice off
        // abruptly.
        m_captureManager->fadeMic(0.0F, kMicFadeSeconds);
    }
    // Stopped once the fade is over, unless it is wanted again by then. The timer goes with
    // this object.
    m_timers.start(kMicStopDelay, [this] { stopMicrophoneIfStillOff(); });
}

void BroadcasterState::stopMicrophoneIfStillOff()
{
    // Checked when the timer fires and not when it was set, since the world may have changed in
    // between. Switched off and on again within kMicStopDelay, the microphone is wanted and goes
    // on running; if the capture has ended meanwhile, there is nothing left to stop.
    if (m_micEnabled || !m_captureManager || !m_captureManager->isMicRunning()) {
        return;
    }
    m_captureManager->setMicEnabled(false);
}

void BroadcasterState::setMicMuted(bool muted)
{
    // Unlike setMicEnabled(), muting starts no fade or timer here and leaves the enabled switch as
    // it is.
    assign(m_micMuted, muted, &BroadcasterState::micMutedChanged);
    if (m_captureManager) {
        m_captureManager->setMicMuted(muted);
    }
}

void BroadcasterState::setMicGain(float gain)
{
    assign(m_micGain, gain, &BroadcasterState::micGainChanged);
    if (m_captureManager) {
        m_captureManager->setMicGain(gain);
    }
}

void BroadcasterState::setSystemGain(float gain)
{
    assign(m_systemGain, gain, &BroadcasterState::systemGainChanged);
    if (m_captureManager) {
        m_captureManager->setSystemGain(gain);
    }
}

void BroadcasterState::setDuckingEnabled(bool enabled)
{
    assign(m_duckingEnabled, enabled, &BroadcasterState::duckingEnabledChanged);
    if (m_captureManager) {
        m_captureManager->setDuckingEnabled(enabled);
    }
}

void BroadcasterState::setDuckAmount(float amount)
{
    assign(m_duckAmount, amount, &BroadcasterState::duckAmountChanged);
    if (m_captureManager) {
        m_captureManager->setDuckAmount(amount);
    }
}

void BroadcasterState::setNormalizeLoudness(bool enabled)
{
    assign(m_normalizeLoudness, enabled, &BroadcasterState::normalizeLoudnessChanged);
    // There is a primary pipeline only at times; without one, the choice is just stored.
    if (encoding::EncodingPipeline* primary = m_pipelines->primary()) {
        primary->setNormalizeLoudness(enabled);
    }
}

// ---- Destinations ----------------------------------------------------------------------------

void BroadcasterState::setDestinations(model::ServerDestinationList destinations)
{
    // Replaces the list and signals without comparing, so an equal list is announced too. Sessions
    // are left alone and nothing is saved: a caller that wants the list kept calls
    // saveDestinations().
    m_destinations = std::move(destinations);
    Q_EMIT destinationsChanged();
}

// The list is new but the destinations in it are shared, so a change made through it reaches
// m_destinations as well.
model::ServerDestinationList BroadcasterState::activeDestinations() const
{
    model::ServerDestinationList active;
    std::copy_if(m_destinations.begin(),
                 m_destinations.end(),
                 std::back_inserter(active),
                 [](const auto& destination) { return destination->isEnabled(); });
    return active;
}

// Chosen by session and not by the enabled switch: a destination switched off during the broadcast
// still counts while its session exists, and one just switched on does not count before it has
// one. The order is that of m_destinations.
model::ServerDestinationList BroadcasterState::broadcastDestinations() const
{
    model::ServerDestinationList live;
    std::copy_if(
        m_destinations.begin(),
        m_destinations.end(),
        std::back_inserter(live),
        [this](const auto& destination) { return m_sessions.contains(destination->id()); });
    return live;
}

// The first destination stands for the whole list here; an empty list gives a default
// configuration, and setStreamConfig() then does nothing.
model::StreamConfig BroadcasterState::streamConfig() const
{
    return m_destinations.isEmpty() ? model::StreamConfig{} : m_destinations.first()->config();
}

void BroadcasterState::setStreamConfig(const model::StreamConfig& config)
{
    if (!m_destinations.isEmpty()) {
        m_destinations.first()->setConfig(config);
    }
}

BroadcasterState::StoreOutcome
BroadcasterState::addDestination(std::shared_ptr<model::ServerDestination> destination)
{
    // The list is changed before the save, so a destination that could not be stored is still
    // usable in this run.
    m_destinations.append(std::move(destination));
    Q_EMIT destinationsChanged();
    return saveDestinations();
}

BroadcasterState::StoreOutcome BroadcasterState::removeDestination(const QUuid& id)
{
    const auto found = m_sessions.find(id);
    if (found != m_sessions.end()) {
        // Its hosted stream ends with it: the stop only ends those of the destinations still in
        // the list. A stream the service has not answered for yet has no id here; its answer,
        // finding no session, ends it.
        const auto destination =
            std::find_if(m_destinations.begin(),
                         m_destinations.end(),
                         [&id](const DestinationPtr& d) { return d->id() == id; });
        if (destination != m_destinations.end()) {
            // The stream is ended before its id is cleared, because the id is what tells which
            // stream to end.
            m_hostedStreams->endOf(*destination);
            (*destination)->activeStreamId.reset();
        }
        // This copy keeps the session alive past the erase below, while its link and client are
        // being closed.
        const SessionPtr session = found->second;
        // The encoding workers may still hold the session through their routes: from now on
        // they route nothing to it, and its link no longer grades the encoders.
        session->removed.store(true, std::memory_order_release);
        session->isConnected.store(false, std::memory_order_release);
        if (session->link) {
            session->link->close();
        }
        if (session->client) {
            // The count is read while the client is still there and carried over, so a total does
            // not fall when a destination goes. With 30 frames dropped on one and 12 on the other,
            // removing the second leaves 30 live and 12 carried over: still 42.
            m_removedDroppedFrames += session->client->droppedFrames();
            session->client->disconnect();
        }
        m_sessions.erase(found);
    }
    m_firstAttempts.erase(id);
    const qsizetype removed = m_destinations.removeIf(
        [&id](const std::shared_ptr<model::ServerDestination>& d) { return d->id() == id; });
    // An unknown id changes nothing and sends no signal, though the list is saved all the same.
    if (removed > 0) {
        Q_EMIT destinationsChanged();
    }
    // Comes after the session, the first attempt and the list entry are gone, so that the status,
    // the connected time and the first attempts are worked out without the removed destination.
    if (m_isStreaming) {
        updateAggregateStatus();
        updateConnectedTime();
        checkFirstAttempts();
    }
    return saveDestinations();
}

// An empty result means the list was stored; a value is the reason it was not. The failure has
// then already been shown to the user, so callers need not report it again.
BroadcasterState::StoreOutcome BroadcasterState::saveDestinations()
{
    const auto saved = m_destinationStore->save();
    if (saved) {
        return std::nullopt;
    }
    surfaceError(saved.error().description(), BroadcasterErrorSeverity::warning, u"System"_s);
    return saved.error();
}

std::shared_ptr<model::ServerDestination> BroadcasterState::makeZelvorOnlineDestination() const
{
    return model::ServerDestination::zelvorOnline(*m_dependencies.settings);
}

// Applies a configuration that came from another program and drops the stream key if it would go
// to a different server. Returns true when a key was dropped. The list is not saved here, so the
// caller has to do it for the change and the forgetting to last.
bool BroadcasterState::reconfigureForOtherProgram(model::ServerDestination& destination,
                                                  model::StreamConfig config)
{
    // Both are taken before setConfig(), which overwrites the old values.
    const model::StreamKeyServer before = model::StreamKeyServer::of(destination.config());
    const model::StreamKeyServer after = model::StreamKeyServer::of(config);
    const bool moved = after != before;
    // A key not read from the keyring yet counts as one, or it would turn up later and go to the
    // new server. A change that leaves the key's server alone, such as a new name, keeps the key;
    // a move without any key needs no warning.
    const bool forgets = moved && (!destination.config().streamKey.isEmpty() ||
                                   m_destinationStore->mayHoldUnreadKey(destination.id()));
    if (forgets) {
        // Saving the list without it removes it from the keyring; a key the keyring still holds
        // (unread, or not yet rewritten without it) is marked as forgotten with the list, so it
        // never reaches the new server, in this run or a later one.
        config.streamKey.clear();
        m_destinationStore->forgetKey(destination.id());
    }
    // Named as the user knew it before this change, which may rename it too.
    const QString name = destination.name();
    destination.setConfig(config);
    if (forgets) {
        // Finds which part moved, for the wording only. A new port alone gives "its server to
        // ..."; a new API address alone gives "its stream API address"; both are joined with
        // "and".
        const bool serverMoved = after.serverURL != before.serverURL || after.port != before.port ||
                                 after.useTLS != before.useTLS;
        const bool apiMoved = after.apiBaseURL != before.apiBaseURL;
        QString change;
        if (serverMoved) {
            // Built from its parts, never from the caller's text as written.
            const QString host =
                config.serverURL.contains(u':') ? u'[' + config.serverURL + u']' : config.serverURL;
            // A host that contains a colon is an IPv6 literal and gets brackets, or its end could
            // not be told from the port: ::1 with port 8000 reads [::1]:8000.
            change = u"its server to "_s + (config.useTLS ? u"https://"_s : u"http://"_s) +
                     common::cleanOutsideText(host, host.size()) + u':' +
                     QString::number(config.port);
        }
        if (apiMoved) {
            change += serverMoved ? u" and its stream API address"_s : u"its stream API address"_s;
        }
        qCWarning(lcBroadcasterState,
                  "The stream key of %s was removed: another program changed %s",
                  qUtf8Printable(name),
                  qUtf8Printable(change));
        // Both texts are filled in by one arg() call. With two calls in a row, a destination name
        // containing "%2" would take the place meant for the change.
        surfaceError(u"The stream key of \u201c%1\u201d was removed because another program "
                     u"changed %2. Enter the key again in Settings if this change is yours."_s.arg(
                         name, change),
                     BroadcasterErrorSeverity::warning,
                     u"Connection"_s);
    }
    return forgets;
}

bool BroadcasterState::usesHostedAPI(const model::StreamConfig& config) const
{
    // Spaces around the address are forgiven, but strict parsing gives an invalid URL where the
    // tolerant mode would repair the text, so the check judges the address as it was written.
    return m_dependencies.streamAPIOptions.isTrusted(
        QUrl(config.apiBaseURL.trimmed(), QUrl::StrictMode));
}

bool BroadcasterState::pointsHostedKeysElsewhere(const model::StreamConfig& config) const
{
    // A configuration with another API address is not this method's concern, wherever its server
    // points.
    if (!usesHostedAPI(config)) {
        return false;
    }
    const model::StreamConfig hosted =
        model::ServerDestination::zelvorOnlineConfig(*m_dependencies.settings);
    // One difference is enough. Host names ignore case, so the same host in capitals is no
    // difference, while another port on it is.
    return config.serverURL.compare(hosted.serverURL, Qt::CaseInsensitive) != 0 ||
           config.port != hosted.port || config.useTLS != hosted.useTLS;
}

// Fractions are cut off, not rounded: 59.9 gives 00:59 and 3599.9 gives 59:59. From one hour on
// the hours come first, without padding: 3600 gives 1:00:00 and 3725 gives 1:02:05. The value must
// be finite and not negative.
QString BroadcasterState::durationText(double seconds)
{
    const auto whole = static_cast<long long>(seconds);
    if (whole < 3600) {
        return QString::asprintf(
            "%02d:%02d", static_cast<int>((whole % 3600) / 60), static_cast<int>(whole % 60));
    }
    return QString::asprintf("%lld:%02d:%02d",
                             whole / 3600,
                             static_cast<int>((whole % 3600) / 60),
                             static_cast<int>(whole % 60));
}

QString BroadcasterState::formattedDuration() const
{
    return durationText(m_streamDuration);
}

QString BroadcasterState::formattedConnectedDuration() const
{
    return durationText(m_connectedDuration);
}

// ---- Errors and events -----------------------------------------------------------------------

void BroadcasterState::surfaceError(const QString& message,
                                    BroadcasterErrorSeverity severity,
                                    const QString& source)
{
    m_reporter->surfaceError(message, severity, source);
}

void BroadcasterState::dismissError()
{
    m_reporter->dismissError();
}

std::optional<QString> BroadcasterState::lastError() const
{
    return m_reporter->lastError();
}

BroadcasterErrorSeverity BroadcasterState::lastErrorSeverity() const
{
    return m_reporter->lastErrorSeverity();
}

// A reference to the reporter's live list, which changes with later events; copy it to keep a
// snapshot.
const QList<BroadcasterEvent>& BroadcasterState::errorEvents() const
{
    return m_reporter->errorEvents();
}

// Only warns; the capture is neither stopped nor restarted here.
void BroadcasterState::notifyUserSessionSwitched()
{
    surfaceError(u"User session switched — audio capture may be interrupted"_s,
                 BroadcasterErrorSeverity::warning,
                 u"System"_s);
}

// No message means no warning. This text is kept apart from the reporter's errors, so
// dismissError() does not clear it.
void BroadcasterState::setHealthWarningMessage(std::optional<QString> message)
{
    assign(
        m_healthWarningMessage, std::move(message), &BroadcasterState::healthWarningMessageChanged);
}

void BroadcasterState::setShowStreamSummary(bool show)
{
    assign(m_showStreamSummary, show, &BroadcasterState::showStreamSummaryChanged);
}

// Sets the flag alone; starting or stopping the recorder is up to the caller.
void BroadcasterState::setIsRecording(bool recording)
{
    assign(m_isRecording, recording, &BroadcasterState::isRecordingChanged);
}

// The token is kept in memory only by this call, which writes it to neither the settings nor the
// keyring; no value clears it.
void BroadcasterState::setAuthToken(std::optional<QString> token)
{
    assign(m_authToken, std::move(token), &BroadcasterState::authTokenChanged);
}

} // namespace zelvor::broadcast
