#pragma once

#include "audio/audio_backend.h"
#include "audio/internal/capture_slots.h"
#include "common/expected.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace zelvor::audio::internal {

/// A process whose playback the tap follows across its connections to the sound server: some
/// players reconnect (on a format change, say), and a new connection is a new client. The
/// program guards against a process id the system has since given to another program.
struct FollowedProcess
{
    std::int32_t pid = 0;
    std::optional<QString> binary; ///< "application.process.binary"; none: not compared
};

/// Whose playback streams a tap records.
struct FollowTarget
{
    /// Every application's, except the broadcaster's own (ownClient).
    bool allExceptOwn = false;
    std::optional<std::uint32_t> ownClient;
    /// Otherwise: the streams of these clients, and of any later client of these processes.
    std::set<std::uint32_t> clients;
    std::vector<FollowedProcess> processes;
    /// The process of each followed client, where known: a client that connected again is the
    /// same application as its process's earlier ones.
    std::map<std::uint32_t, std::int32_t> processOfClient;
};

/// Records each playback stream (sink input) of the target on its own, into a capture slot, as
/// streams come and go: a new stream (the next track, a resume, a reconnected player) is
/// recorded from when it is announced, and its recording is kept until the server ends it or the
/// stream goes. A later announcement of the same stream changes nothing (a sound server may name
/// a new stream's output only a moment after announcing it); one moved to another output, whose
/// recording the server ends as it moves (the recording may not move), is recorded there anew.
///
/// An application's next stream waits behind its last one (CaptureSlot::after) while that one's
/// slot still plays out: a stream moved to another output behind its own recording on the old
/// one, and a new stream of a client behind that client's stream that ended (or that of an earlier
/// connection of the client's process, a player that connected again). So the capture never
/// holds two moments of one application at once. Other clients' streams, and a stream opened
/// while the client's earlier one still plays, are summed as they come.
///
/// Thread: start() and stop() on the owner's thread; the backend's observer and onEnded
/// callbacks on its event thread. One lock guards what it follows; the backend is never waited
/// for with a slot half claimed. stop() returns once no callback of it runs any more.
class ApplicationFollower final
{
public:
    ApplicationFollower(std::shared_ptr<AudioBackend> backend, CaptureSlots& slots);
    ~ApplicationFollower();
    ApplicationFollower(const ApplicationFollower&) = delete;
    ApplicationFollower& operator=(const ApplicationFollower&) = delete;

    /// Follows target: records its streams that exist now and those that come. Fails with the
    /// server's error when its streams cannot be listed; then nothing is left running.
    common::Expected<void, BackendError> start(FollowTarget target);
    /// Closes every recording and stops following.
    void stop();

private:
    struct Attachment
    {
        CaptureSlot* slot = nullptr;
        AudioBackend::StreamId stream = 0;
        std::optional<std::uint32_t> client;
    };
    /// A slot let go, that may still play out what it holds.
    struct LetGo
    {
        std::uint32_t sinkInput = 0;
        std::optional<std::uint32_t> client;
        std::uint64_t order = 0; ///< later ones are let go later
    };

    // Under m_mutex. With the server's clients, a stream of an unknown client counts when the
    // client is a later connection of a followed process; without them only known clients do.
    bool isFollowed(const SinkInputInfo& input, const std::vector<ClientInfo>* clients);
    /// The followed process whose later connection the client is, if it is one.
    std::optional<std::int32_t> followedProcessOf(std::uint32_t clientIndex,
                                                  const std::vector<ClientInfo>& clients) const;
    /// The server's clients, when a stream of an unknown client may be a followed process's.
    std::optional<std::vector<ClientInfo>> clientsToMatch(const SinkInputInfo& input) const;
    void attach(const SinkInputInfo& input);
    /// Under m_mutex: the attachment of sinkInput is taken out of what is followed; its slot is
    /// made closing by the caller once its stream is closed.
    void letGo(std::uint32_t sinkInput, const Attachment& attachment);
    /// Under m_mutex: the slot input's stream waits behind, should the slot of an earlier stream
    /// of it (moved), of its client or of its client's process (ended) still play out.
    CaptureSlot* earlierStreamOf(const SinkInputInfo& input);
    /// Under m_mutex: whether both clients are known connections of one process.
    bool sameProcess(std::optional<std::uint32_t> client, std::optional<std::uint32_t> other) const;

    void onSinkInputEvent(const SinkInputEvent& event);
    void onStreamEnded(std::uint32_t sinkInput);

    const std::shared_ptr<AudioBackend> m_backend;
    CaptureSlots& m_slots;
    std::optional<AudioBackend::ObserverId> m_observer; // owner's thread

    std::mutex m_mutex;
    bool m_following = false;                          // guarded by m_mutex
    FollowTarget m_target;                             // guarded by m_mutex
    std::map<std::uint32_t, Attachment> m_attachments; // by sink input; guarded by m_mutex
    std::map<CaptureSlot*, LetGo> m_letGo;             // guarded by m_mutex
    std::uint64_t m_letGoCount = 0;                    // guarded by m_mutex
};

} // namespace zelvor::audio::internal
