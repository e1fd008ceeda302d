/*
 * Captures what other applications play. createTap() resolves the chosen source to the sound
 * server's clients, opens a record stream on the default output's monitor as the beat, starts the
 * pacer and, where applications are followed, the follower that works on the slots. The beat
 * stream's callbacks write into the cycle and notify the pacer, which drives the cycles. m_active
 * decides which calls take effect: the setters only while it is false, destroyTap() and
 * processPendingCycles() only while it is true. The public class forwards to Impl.
 */
#include "audio/process_tap_manager.h"

#include "audio/internal/application_follower.h"
#include "audio/internal/capture_cycle.h"
#include "audio/internal/capture_pacer.h"
#include "audio/internal/capture_slots.h"
#include "audio/internal/process_list.h"
#include "audio/internal/silence_episodes.h"
#include "audio/internal/tap_diagnostic.h"
#include "common/logging.h"
#include "common/outside_text.h"

#include <optional>
#include <set>

ZELVOR_LOGGING_CATEGORY(lcProcessTap, "ProcessTap")

using namespace Qt::StringLiterals;

namespace zelvor::audio {

QString ProcessTapError::description() const
{
    // Only the four kinds that carry a server or thread error print it: ioProcFailed with status
    // 11 gives "Failed to create I/O proc (status: 11)".
    const QString status = QString::number(m_status);
    switch (m_kind) {
    case Kind::tapCreationFailed:
        return u"Failed to create process tap (status: "_s + status + u")"_s;
    case Kind::aggregateDeviceFailed:
        return u"Failed to create aggregate device (status: "_s + status + u")"_s;
    case Kind::ioProcFailed:
        return u"Failed to create I/O proc (status: "_s + status + u")"_s;
    case Kind::deviceStartFailed:
        return u"Failed to start audio device (status: "_s + status + u")"_s;
    case Kind::missingTapUUID:
        return u"Could not read tap UUID"_s;
    case Kind::noOutputDevice:
        return u"No default output device found"_s;
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

namespace {

const common::Clock& systemClock()
{
    // Built on first use and kept until the program exits, so the reference handed to Impl does
    // not dangle.
    static const common::SystemClock clock;
    return clock;
}

} // namespace

class ProcessTapManager::Impl
{
public:
    Impl(std::shared_ptr<AudioBackend> backend, CycleDriver driver, const common::Clock& clock)
        : m_backend(std::move(backend)), m_cycle(m_slots, m_diagnostic, m_episodes),
          m_pacer(m_cycle, driver, clock), m_follower(m_backend, m_slots)
    {
        // The slots are built before m_episodes, so they can be given its address only here, once
        // both exist.
        for (auto& slot : m_slots) {
            slot->fifo.reportEpisodesTo(&m_episodes);
        }
    }
    // Threads and streams call back into this object, so they are stopped while all members are
    // still alive.
    ~Impl() { destroyTap(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    common::Expected<void, ProcessTapError> createTap(const model::AudioSource& source,
                                                      bool excludeOwnPlayback);
    void destroyTap();

    bool isActive() const { return m_active; }
    void setCallback(BufferCallback callback)
    {
        // While a tap runs the new callback is silently ignored; it has to be set before
        // createTap(), which passes it to the cycle.
        if (!m_active) {
            m_callback = std::move(callback);
        }
    }
    void setOnCaptureLost(CaptureLostCallback callback)
    {
        // onClockEnded() reads this callback on the backend's event thread without a lock, so it
        // must not change while a tap is active.
        if (!m_active) {
            m_onCaptureLost = std::move(callback);
        }
    }
    std::size_t processPendingCycles() { return m_active ? m_pacer.runPending() : 0; }
    QString diagnostic() const { return m_diagnostic.text(); }

    std::uint64_t underrunFrames() const
    {
        std::uint64_t total = 0;
        for (const auto& slot : m_slots) {
            total += slot->fifo.underrunFrames();
        }
        return total;
    }
    std::uint64_t droppedFrames() const
    {
        // Where the pacing stream only gives the beat, what it drops is no audio.
        std::uint64_t total = m_cycle.clockIsAudio() ? m_cycle.droppedClockFrames() : 0;
        for (const auto& slot : m_slots) {
            total += slot->fifo.droppedFrames();
        }
        return total;
    }
    std::uint64_t nonFiniteSamples() const { return m_cycle.nonFiniteSamples(); }
    std::uint64_t starvedFrames() const
    {
        // Three sources add up: gaps in the clock stream, silence after that stream was lost, and
        // slots that ran dry.
        std::uint64_t total = m_cycle.starvedClockFrames() + m_cycle.silenceAfterLoss();
        for (const auto& slot : m_slots) {
            total += slot->fifo.starvedFrames();
        }
        return total;
    }
    SilenceEpisodeReport takeSilenceEpisodes() { return m_episodes.take(); }

private:
    common::Expected<internal::FollowTarget, ProcessTapError>
    followTarget(const model::AudioSource& source, bool excludeOwnPlayback);
    common::Expected<void, ProcessTapError> openClock(const QString& monitor, bool clockIsAudio);
    void onClockEnded(const BackendError& error);

    const std::shared_ptr<AudioBackend> m_backend;
    // Declaration order matters from here on: the cycle holds on to the slots, diagnostic and
    // episodes, the pacer to the cycle, and the follower to the slots, so each is built after what
    // it uses and destroyed before it.
    internal::CaptureSlots m_slots;
    internal::TapDiagnostic m_diagnostic;
    internal::SilenceEpisodes m_episodes;
    internal::CaptureCycle m_cycle;
    internal::CapturePacer m_pacer;
    internal::ApplicationFollower m_follower;

    // Main thread.
    bool m_active = false;
    BufferCallback m_callback;
    CaptureLostCallback m_onCaptureLost;
    // Set only while a clock stream is open; it also stays set after the server ended that stream,
    // so destroyTap() still closes it.
    std::optional<AudioBackend::StreamId> m_clockStream;
};

// Resolves a source to what the follower needs, without opening anything, so a failure here leaves
// nothing to undo.
common::Expected<internal::FollowTarget, ProcessTapError>
ProcessTapManager::Impl::followTarget(const model::AudioSource& source, bool excludeOwnPlayback)
{
    using Kind = ProcessTapError::Kind;
    internal::FollowTarget target;
    if (source.isSystemWide) {
        // No client is looked up for system audio. Without excludeOwnPlayback, createTap() starts
        // no follower and this target goes unused.
        target.allExceptOwn = excludeOwnPlayback;
        target.ownClient = m_backend->ownClientIndex();
        return target;
    }
    // The applications' clients: id = client index + 1.
    std::set<std::uint32_t> wanted;
    if (source.isComposite) {
        if (source.componentProcessObjectIDs.isEmpty()) {
            return common::Unexpected(
                ProcessTapError(Kind::tapCreationFailed, ProcessTapError::kNoObjectStatus));
        }
        for (const std::uint32_t id : source.componentProcessObjectIDs) {
            // Zero names no client, and 0 - 1 would wrap to 4294967295. Components {0, 13, 43}
            // give the clients {12, 42}; a list of zeros alone leaves the set empty and ends in
            // missingTapUUID below.
            if (id != 0) {
                wanted.insert(id - 1);
            }
        }
    } else {
        if (source.id == 0) {
            return common::Unexpected(
                ProcessTapError(Kind::tapCreationFailed, ProcessTapError::kNoObjectStatus));
        }
        wanted.insert(source.id - 1);
    }
    const auto clients = m_backend->clients();
    if (!clients) {
        return common::Unexpected(ProcessTapError(Kind::tapCreationFailed, clients.error().status));
    }
    // The clients that still exist, and their processes, to follow them when they reconnect. A
    // single application whose client has gone is found again by its process and its
    // identifier, should it have reconnected since the list was made.
    for (const ClientInfo& client : *clients) {
        const bool named = wanted.contains(client.index);
        // The identifier is compared as well because a process ID can be reused by another
        // program. With id 43 and pid 900, client 42 matches by index, and client 57 matches too
        // if it has pid 900 and the same identifier. Components of a composite match by index
        // alone.
        const bool reconnected = !named && !source.isComposite && source.pid &&
                                 client.processId == source.pid &&
                                 internal::applicationIdentifier(client) == source.bundleIdentifier;
        if (!named && !reconnected) {
            continue;
        }
        target.clients.insert(client.index);
        // A client that reports no process ID is followed by its index only.
        if (client.processId) {
            target.processes.push_back(
                internal::FollowedProcess{*client.processId, client.processBinary});
            target.processOfClient[client.index] = *client.processId;
        }
    }
    if (target.clients.empty()) {
        return common::Unexpected(ProcessTapError(Kind::missingTapUUID));
    }
    return target;
}

common::Expected<void, ProcessTapError>
ProcessTapManager::Impl::createTap(const model::AudioSource& source, bool excludeOwnPlayback)
{
    using Kind = ProcessTapError::Kind;
    // A second call reports success but leaves the running tap on its old source.
    if (m_active) {
        return {};
    }
    qCInfo(lcProcessTap, "Creating process tap for: %s", qUtf8Printable(source.name));

    auto target = followTarget(source, excludeOwnPlayback);
    if (!target) {
        return common::Unexpected(target.error());
    }
    // Otherwise the clock stream's own frames are the audio.
    const bool followsApplications = !source.isSystemWide || excludeOwnPlayback;

    const auto server = m_backend->serverInfo();
    // Even a single application needs the default output, because the clock stream records its
    // monitor. A failed query and an empty monitor name are reported alike.
    if (!server || server->defaultSinkMonitor.isEmpty()) {
        return common::Unexpected(ProcessTapError(Kind::noOutputDevice));
    }

    // The cycle is prepared before the stream opens, since onFrames may write into it from then
    // on.
    m_cycle.prepare(!followsApplications, m_callback);
    if (auto clock = openClock(server->defaultSinkMonitor, !followsApplications); !clock) {
        m_cycle.reset();
        return clock;
    }
    int threadError = 0;
    if (!m_pacer.start(threadError)) {
        // destroyTap() would return early here because m_active is still false, so this path
        // undoes its own steps. The stream is closed before the cycle it writes into is reset.
        m_backend->closeStream(*m_clockStream);
        m_clockStream.reset();
        m_cycle.reset();
        return common::Unexpected(ProcessTapError(Kind::ioProcFailed, threadError));
    }
    m_active = true; // from here on, destroyTap() releases what was made

    if (followsApplications) {
        // The follower starts last, when destroyTap() can already undo everything. That call also
        // clears both callbacks, so they must be set again before another attempt.
        if (const auto followed = m_follower.start(std::move(*target)); !followed) {
            destroyTap();
            return common::Unexpected(
                ProcessTapError(Kind::tapCreationFailed, followed.error().status));
        }
    }
    qCInfo(lcProcessTap, "Audio delivery started");
    return {};
}

common::Expected<void, ProcessTapError> ProcessTapManager::Impl::openClock(const QString& monitor,
                                                                           bool clockIsAudio)
{
    using Kind = ProcessTapError::Kind;
    // The clock: the default output's monitor, which runs as long as it is recorded.
    RecordStreamRequest request;
    request.streamName = clockIsAudio ? u"System audio"_s : u"Capture clock"_s;
    request.sourceName = monitor;
    request.fragmentFrames = kCaptureFragmentFrames;
    RecordCallbacks callbacks;
    // Runs on the backend's thread. The raw this stays valid because the stream is closed before
    // Impl goes away, and the pacer is notified only when writeClock() returns true.
    callbacks.onFrames = [this](const float* data, std::size_t frames) {
        if (m_cycle.writeClock(data, frames)) {
            m_pacer.clockFramesArrived();
        }
    };
    callbacks.onEnded = [this](const BackendError& error) {
        onClockEnded(error);
    };
    const auto clock = m_backend->openRecordStream(request, std::move(callbacks));
    if (!clock) {
        qCWarning(lcProcessTap, "Monitor stream failed: %s", qUtf8Printable(clock.error().text));
        return common::Unexpected(
            ProcessTapError(clockIsAudio ? Kind::tapCreationFailed : Kind::aggregateDeviceFailed,
                            clock.error().status));
    }
    // Callbacks may already run before this assignment, so neither of them uses m_clockStream.
    m_clockStream = *clock;
    qCInfo(lcProcessTap,
           "Capture clock on %s at %u Hz, %u channels",
           qUtf8Printable(common::cleanOutsideText(monitor, kMaxServerTextLength)),
           kStreamSampleRate,
           kStreamChannels);
    return {};
}

// On the backend's event thread; the backend lets no onEnded run once closeStream() returned,
// so the tap is still there.
void ProcessTapManager::Impl::onClockEnded(const BackendError& error)
{
    // Makes the warning and the owner's callback happen once per tap, even if the end is reported
    // again.
    if (m_pacer.isClockLost()) {
        return;
    }
    qCWarning(lcProcessTap,
              "Capture stream ended: %s (status %d); going on with silence",
              qUtf8Printable(error.text),
              error.status);
    // The pacer learns of the loss first, so it has been switched over by the time the owner is
    // told. The tap stays active until destroyTap().
    m_pacer.clockLost();
    if (m_onCaptureLost) {
        m_onCaptureLost(error);
    }
}

void ProcessTapManager::Impl::destroyTap()
{
    if (!m_active) {
        return;
    }
    // Cleared first, so a repeated call returns at once and processPendingCycles() runs no more
    // cycles.
    m_active = false;
    qCInfo(lcProcessTap, "Destroying process tap");

    // The cycles first: after this no buffer callback runs.
    m_pacer.stop();
    m_follower.stop();
    if (m_clockStream) {
        m_backend->closeStream(*m_clockStream);
        m_clockStream.reset();
    }
    // Cleared only after the pacer has stopped and the stream is closed, because onClockEnded()
    // may read m_onCaptureLost until then.
    m_callback = nullptr;
    m_onCaptureLost = nullptr;
    // Nothing writes or reads the FIFOs now: leave them empty for the next tap.
    m_cycle.reset();
    m_slots.resetAll();
}

// ---- ProcessTapManager ------------------------------------------------------------------------

ProcessTapManager::ProcessTapManager(std::shared_ptr<AudioBackend> backend,
                                     CycleDriver driver,
                                     const common::Clock* clock)
    : m_impl(std::make_unique<Impl>(std::move(backend), driver, clock ? *clock : systemClock()))
{}

// Defined here because deleting m_impl needs the complete Impl, which the header only declares.
ProcessTapManager::~ProcessTapManager() = default;

common::Expected<void, ProcessTapError>
ProcessTapManager::createTap(const model::AudioSource& source, bool excludeOwnPlayback)
{
    return m_impl->createTap(source, excludeOwnPlayback);
}

void ProcessTapManager::destroyTap()
{
    m_impl->destroyTap();
}

void ProcessTapManager::setOnAudioBuffer(BufferCallback callback)
{
    m_impl->setCallback(std::move(callback));
}

void ProcessTapManager::setOnCaptureLost(CaptureLostCallback callback)
{
    m_impl->setOnCaptureLost(std::move(callback));
}

bool ProcessTapManager::isActive() const
{
    return m_impl->isActive();
}

QString ProcessTapManager::tapFormatDiagnostic() const
{
    return m_impl->diagnostic();
}

std::size_t ProcessTapManager::processPendingCycles()
{
    return m_impl->processPendingCycles();
}

std::uint64_t ProcessTapManager::underrunFrames() const
{
    return m_impl->underrunFrames();
}

std::uint64_t ProcessTapManager::droppedFrames() const
{
    return m_impl->droppedFrames();
}

std::uint64_t ProcessTapManager::nonFiniteSamples() const
{
    return m_impl->nonFiniteSamples();
}

std::uint64_t ProcessTapManager::starvedFrames() const
{
    return m_impl->starvedFrames();
}

SilenceEpisodeReport ProcessTapManager::takeSilenceEpisodes()
{
    return m_impl->takeSilenceEpisodes();
}

// Needs no tap manager, only a backend. The list is a snapshot: a client may have gone or
// reconnected by the time createTap() gets an entry, so followTarget() asks the server again.
QList<model::AudioSource> ProcessTapManager::listAudioProcesses(AudioBackend& backend)
{
    return internal::listCapturableApplications(backend);
}

} // namespace zelvor::audio
