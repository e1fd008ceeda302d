#include "audio/internal/application_follower.h"

#include "common/logging.h"

ZELVOR_LOGGING_CATEGORY(lcFollower, "ProcessTap")

using namespace Qt::StringLiterals;

namespace zelvor::audio::internal {

ApplicationFollower::ApplicationFollower(std::shared_ptr<AudioBackend> backend, CaptureSlots& slots)
    : m_backend(std::move(backend)), m_slots(slots)
{}

ApplicationFollower::~ApplicationFollower()
{
    stop();
}

common::Expected<void, BackendError> ApplicationFollower::start(FollowTarget target)
{
    {
        const std::lock_guard lock(m_mutex);
        m_following = true;
        m_target = std::move(target);
        m_letGo.clear();
    }
    m_observer = m_backend->addSinkInputObserver(
        [this](const SinkInputEvent& event) { onSinkInputEvent(event); });
    const auto inputs = m_backend->sinkInputs();
    if (!inputs) {
        stop();
        return common::Unexpected(inputs.error());
    }
    const std::lock_guard lock(m_mutex);
    // One list of clients for all the streams there are now, asked only when one may need it.
    std::optional<std::vector<ClientInfo>> clients;
    for (const SinkInputInfo& input : *inputs) {
        if (!clients) {
            clients = clientsToMatch(input);
        }
        if (isFollowed(input, clients ? &*clients : nullptr)) {
            attach(input);
        }
    }
    return {};
}

void ApplicationFollower::stop()
{
    std::vector<AudioBackend::StreamId> toClose;
    {
        const std::lock_guard lock(m_mutex);
        m_following = false;
        for (const auto& [sinkInput, attachment] : m_attachments) {
            toClose.push_back(attachment.stream);
        }
        m_attachments.clear();
        m_letGo.clear();
    }
    // Outside the lock: an observer still running waits for it, and the backend waits for that
    // observer before it lets these calls return.
    if (m_observer) {
        m_backend->removeSinkInputObserver(*m_observer);
        m_observer.reset();
    }
    for (const auto stream : toClose) {
        m_backend->closeStream(stream);
    }
}

std::optional<std::vector<ClientInfo>>
ApplicationFollower::clientsToMatch(const SinkInputInfo& input) const
{
    if (m_target.allExceptOwn || m_target.processes.empty() || !input.clientIndex ||
        m_target.clients.contains(*input.clientIndex)) {
        return std::nullopt;
    }
    auto clients = m_backend->clients();
    if (!clients) {
        return std::nullopt;
    }
    return std::move(*clients);
}

bool ApplicationFollower::isFollowed(const SinkInputInfo& input,
                                     const std::vector<ClientInfo>* clients)
{
    if (m_target.allExceptOwn) {
        return !(input.clientIndex && m_target.ownClient &&
                 *input.clientIndex == *m_target.ownClient);
    }
    if (!input.clientIndex) {
        return false;
    }
    if (m_target.clients.contains(*input.clientIndex)) {
        return true;
    }
    if (!clients) {
        return false;
    }
    if (const auto process = followedProcessOf(*input.clientIndex, *clients)) {
        m_target.clients.insert(*input.clientIndex);
        m_target.processOfClient[*input.clientIndex] = *process;
        return true;
    }
    return false;
}

std::optional<std::int32_t>
ApplicationFollower::followedProcessOf(std::uint32_t clientIndex,
                                       const std::vector<ClientInfo>& clients) const
{
    for (const ClientInfo& client : clients) {
        if (client.index != clientIndex || !client.processId) {
            continue;
        }
        for (const FollowedProcess& process : m_target.processes) {
            const bool sameProgram = !process.binary || !client.processBinary ||
                                     *process.binary == *client.processBinary;
            if (process.pid == *client.processId && sameProgram) {
                qCInfo(lcFollower,
                       "Process %d connected again as client %u; following it",
                       process.pid,
                       clientIndex);
                return process.pid;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void ApplicationFollower::attach(const SinkInputInfo& input)
{
    if (!m_following || m_attachments.contains(input.index)) {
        return;
    }
    CaptureSlot* slot = m_slots.findFree();
    if (!slot) {
        qCWarning(
            lcFollower, "Too many application streams; sink input %u is not captured", input.index);
        return;
    }
    // Here rather than page by page in the stream's first writes, on the sound server's audio
    // thread.
    if (const auto ready = slot->fifo.prefault(); !ready) {
        qCWarning(lcFollower,
                  "The buffer for sink input %u comes into memory only as it fills: %s",
                  input.index,
                  ready.error().message().c_str());
    }
    RecordStreamRequest request;
    request.streamName = u"Application capture"_s;
    request.sourceName = input.sinkMonitorSource;
    request.sinkInput = input.index;
    request.fragmentFrames = kCaptureFragmentFrames;
    RecordCallbacks callbacks;
    callbacks.onFrames = [slot](const float* data, std::size_t frames) {
        slot->fifo.write(data, frames);
    };
    const std::uint32_t sinkInput = input.index;
    // The stream's id is known only once it opened; the callback finds it by sink input.
    callbacks.onEnded = [this, sinkInput](const BackendError& error) {
        qCInfo(
            lcFollower, "Stream of sink input %u ended: %s", sinkInput, qUtf8Printable(error.text));
        onStreamEnded(sinkInput);
    };
    const auto stream = m_backend->openRecordStream(request, std::move(callbacks));
    if (!stream) {
        // Usually the sink input went away in the meantime, which is ordinary churn.
        qCInfo(lcFollower,
               "Could not follow sink input %u: %s",
               input.index,
               qUtf8Printable(stream.error().text));
        return;
    }
    // Claimed again: whatever it played before is over.
    m_letGo.erase(slot);
    CaptureSlot* const earlier = earlierStreamOf(input);
    slot->after.store(earlier, std::memory_order_release);
    slot->state.store(CaptureSlot::active, std::memory_order_release);
    m_attachments[input.index] = Attachment{slot, *stream, input.clientIndex};
    if (earlier) {
        qCInfo(lcFollower,
               "Following sink input %u once its application's earlier stream has played out",
               input.index);
    } else {
        qCInfo(lcFollower, "Following sink input %u", input.index);
    }
}

void ApplicationFollower::letGo(std::uint32_t sinkInput, const Attachment& attachment)
{
    m_letGo[attachment.slot] = LetGo{sinkInput, attachment.client, ++m_letGoCount};
    m_attachments.erase(sinkInput);
}

CaptureSlot* ApplicationFollower::earlierStreamOf(const SinkInputInfo& input)
{
    CaptureSlot* earlier = nullptr;
    std::uint64_t latest = 0;
    for (auto entry = m_letGo.begin(); entry != m_letGo.end();) {
        if (entry->first->state.load(std::memory_order_acquire) == CaptureSlot::free) {
            // Played out already.
            entry = m_letGo.erase(entry);
            continue;
        }
        const LetGo& letGo = entry->second;
        const bool moved = letGo.sinkInput == input.index;
        const bool sameClient = input.clientIndex && letGo.client == input.clientIndex;
        if ((moved || sameClient || sameProcess(letGo.client, input.clientIndex)) &&
            letGo.order > latest) {
            earlier = entry->first;
            latest = letGo.order;
        }
        ++entry;
    }
    return earlier;
}

bool ApplicationFollower::sameProcess(std::optional<std::uint32_t> client,
                                      std::optional<std::uint32_t> other) const
{
    if (!client || !other) {
        return false;
    }
    const auto process = m_target.processOfClient.find(*client);
    const auto otherProcess = m_target.processOfClient.find(*other);
    return process != m_target.processOfClient.end() &&
           otherProcess != m_target.processOfClient.end() &&
           process->second == otherProcess->second;
}

void ApplicationFollower::onSinkInputEvent(const SinkInputEvent& event)
{
    std::optional<Attachment> released;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_following) {
            return;
        }
        if (event.kind == SinkInputEvent::Kind::removed) {
            const auto found = m_attachments.find(event.index);
            if (found != m_attachments.end()) {
                released = found->second;
                letGo(event.index, *released);
            }
        } else {
            // A reconnected player's stream first shows as a new one: only then is the server
            // asked whose it is.
            const auto input = m_backend->sinkInput(event.index);
            const auto clients = input && event.kind == SinkInputEvent::Kind::added
                                     ? clientsToMatch(*input)
                                     : std::nullopt;
            // A change of an announced stream is no move: the sound server may announce a stream
            // before it knows its output and name the output a moment later, and a recording let
            // go for that would lose what plays until the next one begins. A real move ends the
            // recording on the server's side (onStreamEnded), where the stream is followed to its
            // new output.
            if (input && isFollowed(*input, clients ? &*clients : nullptr)) {
                attach(*input);
            }
        }
    }
    if (released) {
        m_backend->closeStream(released->stream);
        released->slot->state.store(CaptureSlot::closing, std::memory_order_release);
    }
}

void ApplicationFollower::onStreamEnded(std::uint32_t sinkInput)
{
    const std::lock_guard lock(m_mutex);
    if (!m_following) {
        return;
    }
    const auto found = m_attachments.find(sinkInput);
    if (found == m_attachments.end()) {
        return;
    }
    const Attachment ended = found->second;
    letGo(sinkInput, ended);
    // From the backend's event thread, which may close its own streams here.
    m_backend->closeStream(ended.stream);
    ended.slot->state.store(CaptureSlot::closing, std::memory_order_release);
    // A sink input that still exists was moved to another output: follow it there.
    const auto input = m_backend->sinkInput(sinkInput);
    if (input && isFollowed(*input, nullptr)) {
        attach(*input);
    }
}

} // namespace zelvor::audio::internal
