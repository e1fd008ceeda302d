#include "audio/process_tap_manager.h"

#include "audio/internal/frame_fifo.h"
#include "common/logging.h"

#include <QByteArray>
#include <QStringList>

#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

ZELVOR_LOGGING_CATEGORY(lcProcessTap, "ProcessTap")

using namespace Qt::StringLiterals;

namespace zelvor::audio {

QString ProcessTapError::description() const
{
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
    return {};
}

namespace {

constexpr std::size_t kChannels = kStreamChannels;
constexpr std::size_t kCycleFrames = ProcessTapManager::kCycleFrames;
constexpr std::uint32_t kFragmentFrames = 480; // 10 ms

// Application streams: up to half a second in flight; after running dry wait for 1024 frames
// (21 ms) of reserve; above 250 ms (a clock drifting, not a late thread) trim back to the reserve.
constexpr std::size_t kSlotCapacityFrames = 24000;
constexpr std::size_t kSlotPrimeFrames = 1024;
constexpr std::size_t kSlotHighWaterFrames = 12000;
// The clock stream: one second of room; the capture thread takes it as it comes.
constexpr std::size_t kClockCapacityFrames = 48000;
// How many application streams can be recorded at once.
constexpr std::size_t kSlotCount = 16;

// States of an application stream slot, stored with release and loaded with acquire.
enum SlotState : int
{
    kFree = 0,    // nobody writes or reads; the FIFO is empty
    kActive = 1,  // the stream writes, the capture thread reads
    kClosing = 2, // the stream is closed; the capture thread empties the FIFO and frees it
};

struct Slot
{
    Slot() : fifo(kChannels, kSlotCapacityFrames, kSlotPrimeFrames, kSlotHighWaterFrames) {}
    std::atomic<int> state{kFree};
    internal::FrameFifo fifo;
};

// The diagnostic's progress, only ever moving forward.
enum DiagnosticState : int
{
    kNotYet = 0,
    kWaiting = 1,
    kCaptured = 2,
};

std::optional<QString> nonEmpty(const std::optional<QString>& text)
{
    if (text && !text->isEmpty()) {
        return text;
    }
    return std::nullopt;
}

/// The first non-empty of the application's own name, its program, the last part of its id.
std::optional<QString> resolveProcessName(const ClientInfo& client)
{
    if (auto name = nonEmpty(client.applicationName)) {
        return name;
    }
    if (auto binary = nonEmpty(client.processBinary)) {
        return binary;
    }
    if (auto id = nonEmpty(client.applicationId)) {
        const QStringList parts = id->split(u'.', Qt::SkipEmptyParts);
        if (!parts.isEmpty()) {
            return parts.last();
        }
    }
    return std::nullopt;
}

QByteArray text(const std::optional<QString>& value)
{
    return value ? value->toUtf8() : QByteArrayLiteral("nil");
}

} // namespace

class ProcessTapManager::Impl
{
public:
    Impl(std::shared_ptr<AudioBackend> backend, CycleDriver driver)
        : m_backend(std::move(backend)), m_driver(driver),
          m_clockFifo(kChannels, kClockCapacityFrames, 0, kClockCapacityFrames),
          m_buffers{common::AudioBuffer(int(kChannels), int(kCycleFrames), kStreamSampleRate),
                    common::AudioBuffer(int(kChannels), int(kCycleFrames), kStreamSampleRate)},
          m_mix(kCycleFrames * kChannels), m_scratch(kCycleFrames * kChannels)
    {
        for (auto& slot : m_slots) {
            slot = std::make_unique<Slot>();
        }
        sem_init(&m_wake, 0, 0);
    }

    ~Impl()
    {
        destroyTap();
        sem_destroy(&m_wake);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    common::Expected<void, ProcessTapError> createTap(const model::AudioSource& source,
                                                      bool excludeOwnPlayback);
    void destroyTap();
    std::size_t processPendingCycles();
    QString diagnostic() const;

    bool isActive() const { return m_active; }
    void setCallback(BufferCallback callback)
    {
        if (!m_active) {
            m_callback = std::move(callback);
        }
    }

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
        std::uint64_t total = m_clockFifo.droppedFrames();
        for (const auto& slot : m_slots) {
            total += slot->fifo.droppedFrames();
        }
        return total;
    }

private:
    // ---- Following application streams (main thread and the backend's event thread) ----------
    bool isTapped(const SinkInputInfo& input) const;
    void attach(const SinkInputInfo& input);
    void detach(std::uint32_t sinkInput, std::vector<AudioBackend::StreamId>& toClose);
    void onSinkInputEvent(const SinkInputEvent& event);
    void onAppStreamEnded(std::uint32_t sinkInput, AudioBackend::StreamId stream);
    void releaseFollowing();

    // ---- The capture cycle (capture thread, or the caller of processPendingCycles()) ----------
    void runCaptureThread();
    void runCycle();
    void noteDiagnostic(const float* interleaved);

    const std::shared_ptr<AudioBackend> m_backend;
    const CycleDriver m_driver;

    bool m_active = false; // main thread
    BufferCallback m_callback;
    std::optional<AudioBackend::StreamId> m_clockStream;
    std::optional<AudioBackend::ObserverId> m_observer;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    // Posted by the clock stream for every delivery: the capture thread sleeps in the kernel
    // until then (sem_post neither allocates nor locks, so the audio thread may call it).
    sem_t m_wake{};
    std::uint64_t m_clockFramesWritten = 0; // the clock stream's callback only

    // What the tap follows; written while no follower runs, read under m_followMutex.
    bool m_followsApplications = false; // false: the clock stream is the audio
    bool m_allExceptOwn = false;
    std::optional<std::uint32_t> m_ownClient;
    std::set<std::uint32_t> m_clients;

    // Attached application streams: sink input → (slot, stream, sink it plays into).
    struct Attachment
    {
        std::size_t slot = 0;
        AudioBackend::StreamId stream = 0;
        std::uint32_t sinkIndex = 0;
    };
    std::mutex m_followMutex;
    bool m_following = false;                          // guarded by m_followMutex
    std::map<std::uint32_t, Attachment> m_attachments; // guarded by m_followMutex

    // Shared with the capture cycle through the slots' and the FIFO's own atomics.
    std::array<std::unique_ptr<Slot>, kSlotCount> m_slots;
    internal::FrameFifo m_clockFifo;

    // Capture cycle only.
    common::AudioBuffer m_buffers[2];
    int m_nextBuffer = 0;
    std::vector<float> m_mix;
    std::vector<float> m_scratch;

    // The diagnostic: the capture cycle fills the bytes, then publishes kCaptured.
    std::atomic<int> m_diagnosticState{kNotYet};
    std::array<unsigned char, 64> m_diagnosticBytes{};
    std::size_t m_diagnosticSize = 0;
};

common::Expected<void, ProcessTapError>
ProcessTapManager::Impl::createTap(const model::AudioSource& source, bool excludeOwnPlayback)
{
    using Kind = ProcessTapError::Kind;
    if (m_active) {
        return {};
    }
    qCInfo(lcProcessTap, "Creating process tap for: %s", qUtf8Printable(source.name));

    // What to tap: all system audio, or the applications' clients (id = client index + 1).
    m_clients.clear();
    m_followsApplications = !source.isSystemWide || excludeOwnPlayback;
    m_allExceptOwn = source.isSystemWide && excludeOwnPlayback;
    if (source.isComposite) {
        if (source.componentProcessObjectIDs.isEmpty()) {
            return common::Unexpected(
                ProcessTapError(Kind::tapCreationFailed, ProcessTapError::kNoObjectStatus));
        }
        for (const std::uint32_t id : source.componentProcessObjectIDs) {
            if (id != 0) {
                m_clients.insert(id - 1);
            }
        }
    } else if (!source.isSystemWide) {
        if (source.id == 0) {
            return common::Unexpected(
                ProcessTapError(Kind::tapCreationFailed, ProcessTapError::kNoObjectStatus));
        }
        m_clients.insert(source.id - 1);
    }
    if (m_followsApplications && !m_allExceptOwn) {
        // Only clients that still exist; a client that went away never comes back.
        const auto clients = m_backend->clients();
        if (!clients) {
            return common::Unexpected(
                ProcessTapError(Kind::tapCreationFailed, clients.error().status));
        }
        std::set<std::uint32_t> present;
        for (const ClientInfo& client : *clients) {
            if (m_clients.contains(client.index)) {
                present.insert(client.index);
            }
        }
        if (present.empty()) {
            return common::Unexpected(ProcessTapError(Kind::missingTapUUID));
        }
        m_clients = std::move(present);
    }
    m_ownClient = m_backend->ownClientIndex();

    const auto server = m_backend->serverInfo();
    if (!server) {
        return common::Unexpected(ProcessTapError(Kind::noOutputDevice));
    }
    if (server->defaultSinkMonitor.isEmpty()) {
        return common::Unexpected(ProcessTapError(Kind::noOutputDevice));
    }

    // The clock: the default output's monitor, which runs as long as it is recorded.
    m_clockFifo.clear();
    RecordStreamRequest clockRequest;
    clockRequest.streamName = m_followsApplications ? u"Capture clock"_s : u"System audio"_s;
    clockRequest.sourceName = server->defaultSinkMonitor;
    clockRequest.fragmentFrames = kFragmentFrames;
    RecordCallbacks clockCallbacks;
    const bool wakeThread = m_driver == CycleDriver::captureThread;
    m_clockFramesWritten = 0;
    clockCallbacks.onFrames = [this, wakeThread](const float* data, std::size_t frames) {
        m_clockFifo.write(data, frames);
        // Wake the capture thread only when a whole cycle's worth more has come in: the server
        // may hand over much smaller pieces, and every wake-up costs a trip through the kernel.
        const std::uint64_t before = m_clockFramesWritten / kCycleFrames;
        m_clockFramesWritten += frames;
        if (wakeThread && m_clockFramesWritten / kCycleFrames != before) {
            sem_post(&m_wake);
        }
    };
    // A clock that dies (the output was removed, the server went away) ends the buffers; the
    // owner hears of it through their absence. Nothing to tidy here: destroyTap() closes it.
    clockCallbacks.onEnded = [](const BackendError& error) {
        qCWarning(lcProcessTap,
                  "Capture stream ended: %s (status %d)",
                  qUtf8Printable(error.text),
                  error.status);
    };
    const auto clock = m_backend->openRecordStream(clockRequest, std::move(clockCallbacks));
    if (!clock) {
        qCWarning(lcProcessTap, "Monitor stream failed: %s", qUtf8Printable(clock.error().text));
        return common::Unexpected(ProcessTapError(
            m_followsApplications ? Kind::aggregateDeviceFailed : Kind::tapCreationFailed,
            clock.error().status));
    }
    m_clockStream = *clock;
    qCInfo(lcProcessTap,
           "Capture clock on %s at %u Hz, %u channels",
           qUtf8Printable(server->defaultSinkMonitor),
           kStreamSampleRate,
           kStreamChannels);

    // The capture thread.
    m_stopping = false;
    if (m_driver == CycleDriver::captureThread) {
        try {
            m_thread = std::thread([this] { runCaptureThread(); });
        } catch (const std::system_error& error) {
            m_backend->closeStream(*m_clockStream);
            m_clockStream.reset();
            return common::Unexpected(ProcessTapError(Kind::ioProcFailed, error.code().value()));
        }
    }

    // Application streams: follow the ones that come, then attach the ones already there.
    if (m_followsApplications) {
        {
            const std::lock_guard lock(m_followMutex);
            m_following = true;
        }
        m_observer = m_backend->addSinkInputObserver(
            [this](const SinkInputEvent& event) { onSinkInputEvent(event); });
        const auto inputs = m_backend->sinkInputs();
        std::optional<BackendError> failure;
        if (!inputs) {
            failure = inputs.error();
        } else {
            const std::lock_guard lock(m_followMutex);
            for (const SinkInputInfo& input : *inputs) {
                if (isTapped(input)) {
                    attach(input);
                }
            }
        }
        if (failure) {
            m_active = true; // so that destroyTap() releases what was made
            destroyTap();
            return common::Unexpected(ProcessTapError(Kind::tapCreationFailed, failure->status));
        }
    }

    m_active = true;
    qCInfo(lcProcessTap, "Audio delivery started");
    return {};
}

void ProcessTapManager::Impl::destroyTap()
{
    if (!m_active) {
        return;
    }
    m_active = false;
    qCInfo(lcProcessTap, "Destroying process tap");

    // The capture thread first: after this no callback runs.
    if (m_thread.joinable()) {
        m_stopping = true;
        sem_post(&m_wake);
        m_thread.join();
    }
    releaseFollowing();
    if (m_clockStream) {
        m_backend->closeStream(*m_clockStream);
        m_clockStream.reset();
    }
    m_callback = nullptr;
    // Nothing writes or reads the FIFOs now: leave them empty for the next tap.
    m_clockFifo.clear();
    for (auto& slot : m_slots) {
        slot->fifo.clear();
        slot->state.store(kFree, std::memory_order_release);
    }
}

void ProcessTapManager::Impl::releaseFollowing()
{
    std::vector<AudioBackend::StreamId> toClose;
    {
        const std::lock_guard lock(m_followMutex);
        m_following = false;
        for (const auto& [sinkInput, attachment] : m_attachments) {
            toClose.push_back(attachment.stream);
        }
        m_attachments.clear();
    }
    // Outside the lock: a follower still running waits for it, and the backend waits for the
    // follower before it lets these calls return.
    if (m_observer) {
        m_backend->removeSinkInputObserver(*m_observer);
        m_observer.reset();
    }
    for (const auto stream : toClose) {
        m_backend->closeStream(stream);
    }
}

bool ProcessTapManager::Impl::isTapped(const SinkInputInfo& input) const
{
    if (m_allExceptOwn) {
        return !(input.clientIndex && m_ownClient && *input.clientIndex == *m_ownClient);
    }
    return input.clientIndex && m_clients.contains(*input.clientIndex);
}

// Under m_followMutex.
void ProcessTapManager::Impl::attach(const SinkInputInfo& input)
{
    if (!m_following || m_attachments.contains(input.index)) {
        return;
    }
    std::size_t slotIndex = kSlotCount;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (m_slots[i]->state.load(std::memory_order_acquire) == kFree) {
            slotIndex = i;
            break;
        }
    }
    if (slotIndex == kSlotCount) {
        qCWarning(lcProcessTap,
                  "Too many application streams; sink input %u is not captured",
                  input.index);
        return;
    }
    Slot* slot = m_slots[slotIndex].get();
    RecordStreamRequest request;
    request.streamName = u"Application capture"_s;
    request.sourceName = input.sinkMonitorSource;
    request.sinkInput = input.index;
    request.fragmentFrames = kFragmentFrames;
    RecordCallbacks callbacks;
    callbacks.onFrames = [slot](const float* data, std::size_t frames) {
        slot->fifo.write(data, frames);
    };
    const std::uint32_t sinkInput = input.index;
    // The stream's id is known only once it opened; the callback finds it by sink input.
    callbacks.onEnded = [this, sinkInput](const BackendError& error) {
        qCInfo(lcProcessTap,
               "Stream of sink input %u ended: %s",
               sinkInput,
               qUtf8Printable(error.text));
        onAppStreamEnded(sinkInput, 0);
    };
    const auto stream = m_backend->openRecordStream(request, std::move(callbacks));
    if (!stream) {
        // Usually the sink input went away in the meantime, which is ordinary churn.
        qCInfo(lcProcessTap,
               "Could not follow sink input %u: %s",
               input.index,
               qUtf8Printable(stream.error().text));
        return;
    }
    slot->state.store(kActive, std::memory_order_release);
    m_attachments[input.index] = Attachment{slotIndex, *stream, input.sinkIndex};
    qCInfo(lcProcessTap, "Following sink input %u", input.index);
}

// Under m_followMutex; the caller closes the streams outside it.
void ProcessTapManager::Impl::detach(std::uint32_t sinkInput,
                                     std::vector<AudioBackend::StreamId>& toClose)
{
    const auto found = m_attachments.find(sinkInput);
    if (found == m_attachments.end()) {
        return;
    }
    toClose.push_back(found->second.stream);
    m_attachments.erase(found);
}

void ProcessTapManager::Impl::onSinkInputEvent(const SinkInputEvent& event)
{
    std::vector<AudioBackend::StreamId> toClose;
    std::vector<std::size_t> slotsToFree;
    {
        const std::lock_guard lock(m_followMutex);
        if (!m_following) {
            return;
        }
        if (event.kind == SinkInputEvent::Kind::removed) {
            const auto found = m_attachments.find(event.index);
            if (found != m_attachments.end()) {
                slotsToFree.push_back(found->second.slot);
            }
            detach(event.index, toClose);
        } else {
            const auto input = m_backend->sinkInput(event.index);
            if (input && isTapped(*input)) {
                const auto found = m_attachments.find(event.index);
                if (found != m_attachments.end() && found->second.sinkIndex != input->sinkIndex) {
                    // Moved to another output: its stream there needs a recording of its own.
                    const std::size_t slot = found->second.slot;
                    const AudioBackend::StreamId stream = found->second.stream;
                    m_attachments.erase(found);
                    m_backend->closeStream(stream);
                    m_slots[slot]->state.store(kClosing, std::memory_order_release);
                }
                attach(*input);
            }
        }
    }
    for (const auto stream : toClose) {
        m_backend->closeStream(stream);
    }
    for (const auto slot : slotsToFree) {
        m_slots[slot]->state.store(kClosing, std::memory_order_release);
    }
}

void ProcessTapManager::Impl::onAppStreamEnded(std::uint32_t sinkInput, AudioBackend::StreamId)
{
    const std::lock_guard lock(m_followMutex);
    if (!m_following) {
        return;
    }
    const auto found = m_attachments.find(sinkInput);
    if (found == m_attachments.end()) {
        return;
    }
    const std::size_t slot = found->second.slot;
    const AudioBackend::StreamId stream = found->second.stream;
    m_attachments.erase(found);
    // From the backend's event thread, which may close its own streams here.
    m_backend->closeStream(stream);
    m_slots[slot]->state.store(kClosing, std::memory_order_release);
    // A sink input that still exists was moved to another output: follow it there.
    const auto input = m_backend->sinkInput(sinkInput);
    if (input && isTapped(*input)) {
        attach(*input);
    }
}

void ProcessTapManager::Impl::runCaptureThread()
{
    while (!m_stopping.load(std::memory_order_relaxed)) {
        while (m_clockFifo.availableFrames() >= kCycleFrames &&
               !m_stopping.load(std::memory_order_relaxed)) {
            runCycle();
        }
        while (sem_wait(&m_wake) != 0 && errno == EINTR) {
        }
    }
}

std::size_t ProcessTapManager::Impl::processPendingCycles()
{
    if (m_driver != CycleDriver::caller || !m_active) {
        return 0;
    }
    std::size_t cycles = 0;
    while (m_clockFifo.availableFrames() >= kCycleFrames) {
        runCycle();
        ++cycles;
    }
    return cycles;
}

void ProcessTapManager::Impl::runCycle()
{
    float* mix = m_mix.data();
    if (!m_followsApplications) {
        m_clockFifo.read(mix, kCycleFrames, false, nullptr);
    } else {
        // The clock's own frames only pace the cycle.
        m_clockFifo.read(m_scratch.data(), kCycleFrames, false, nullptr);
        std::fill(m_mix.begin(), m_mix.end(), 0.0F);
        for (auto& slot : m_slots) {
            const int state = slot->state.load(std::memory_order_acquire);
            if (state == kActive) {
                slot->fifo.read(mix, kCycleFrames, true, m_scratch.data());
            } else if (state == kClosing) {
                slot->fifo.clear();
                slot->state.store(kFree, std::memory_order_release);
            }
        }
    }

    if (m_diagnosticState.load(std::memory_order_relaxed) != kCaptured) {
        noteDiagnostic(mix);
    }

    common::AudioBuffer& buffer = m_buffers[m_nextBuffer];
    m_nextBuffer ^= 1;
    auto left = buffer.channel(0);
    auto right = buffer.channel(1);
    for (std::size_t i = 0; i < kCycleFrames; ++i) {
        left[i] = mix[i * kChannels];
        right[i] = mix[i * kChannels + 1];
    }
    if (m_callback) {
        m_callback(buffer);
    }
}

void ProcessTapManager::Impl::noteDiagnostic(const float* interleaved)
{
    const std::size_t bytes = kCycleFrames * kChannels * sizeof(float);
    const bool audible =
        bytes >= 20 && (std::abs(interleaved[0]) > 0.0001F || std::abs(interleaved[1]) > 0.0001F ||
                        std::abs(interleaved[4]) > 0.0001F);
    if (!audible) {
        m_diagnosticState.store(kWaiting, std::memory_order_relaxed);
        return;
    }
    m_diagnosticSize = bytes;
    std::memcpy(m_diagnosticBytes.data(), interleaved, m_diagnosticBytes.size());
    m_diagnosticState.store(kCaptured, std::memory_order_release);
}

QString ProcessTapManager::Impl::diagnostic() const
{
    switch (m_diagnosticState.load(std::memory_order_acquire)) {
    case kNotYet:
        return u"not yet captured"_s;
    case kWaiting:
        return u"waiting for signal..."_s;
    default:
        break;
    }
    // One interleaved buffer of float32 little-endian stereo at 48000 Hz (the server's sample
    // format code for it is 5).
    const auto hexBytes =
        QByteArray(reinterpret_cast<const char*>(m_diagnosticBytes.data()),
                   qsizetype(std::min(m_diagnosticSize, m_diagnosticBytes.size())))
            .toHex();
    return u"bufCount=1 buf0[size=%1,ch=%2] fmt[rate=%3.0,ch=%2,bpf=%4,flags=5,interleaved=true]"
           u" rawHex=%5"_s.arg(m_diagnosticSize)
               .arg(kChannels)
               .arg(kStreamSampleRate)
               .arg(kChannels * sizeof(float))
               .arg(QString::fromLatin1(hexBytes));
}

// ---- ProcessTapManager ------------------------------------------------------------------------

ProcessTapManager::ProcessTapManager(std::shared_ptr<AudioBackend> backend, CycleDriver driver)
    : m_impl(std::make_unique<Impl>(std::move(backend), driver))
{}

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

QList<model::AudioSource> ProcessTapManager::listAudioProcesses(AudioBackend& backend)
{
    const auto clients = backend.clients();
    if (!clients) {
        qCWarning(lcProcessTap,
                  "Process list query failed: status=%d, dataSize=%u",
                  clients.error().status,
                  0u);
        return {};
    }
    const auto inputs = backend.sinkInputs();
    if (!inputs) {
        qCWarning(lcProcessTap, "Process list fetch failed: status=%d", inputs.error().status);
        return {};
    }
    // Only applications with a playback stream can be heard, and never ourselves.
    std::set<std::uint32_t> playing;
    for (const SinkInputInfo& input : *inputs) {
        if (input.clientIndex) {
            playing.insert(*input.clientIndex);
        }
    }
    const std::optional<std::uint32_t> own = backend.ownClientIndex();
    qCInfo(lcProcessTap, "Sound server reports %ld playing client(s)", long(playing.size()));

    QList<model::AudioSource> sources;
    for (const ClientInfo& client : *clients) {
        // Index + 1 must be neither 0 (all system audio) nor the id of file sources.
        if (!playing.contains(client.index) || (own && client.index == *own) ||
            client.index >= model::AudioSource::kFileSourceId - 1) {
            continue;
        }
        const std::optional<QString> bundle =
            nonEmpty(client.applicationId) ? client.applicationId : nonEmpty(client.processBinary);
        const std::optional<QString> name = resolveProcessName(client);
        qCInfo(lcProcessTap,
               "  Process %u: name=%s, pid=%s, bundle=%s",
               client.index + 1,
               text(name).constData(),
               client.processId ? QByteArray::number(*client.processId).constData() : "nil",
               text(bundle).constData());
        if (!client.processId || !name) {
            continue;
        }
        model::AudioSource source;
        source.id = client.index + 1;
        source.name = *name;
        source.bundleIdentifier = bundle;
        source.isSystemWide = false;
        source.pid = client.processId;
        sources.append(source);
    }
    qCInfo(lcProcessTap, "Returning %ld audio source(s)", long(sources.size()));
    return sources;
}

} // namespace zelvor::audio
