/*
 * Wraps real CAF files so that each write first waits until the gate is open. The gate, the opener
 * and the files share one state, whose single condition variable carries both signals: a write has
 * arrived, and the gate has opened. A test calls close(), waits in waitForHeldWrite(), then calls
 * open().
 */
#include "audio/testing/recording_file_gate.h"

#include "audio/caf_recording_file.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelvor::audio::testing {

struct RecordingFileGateState
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int heldWrites = 0;
};

namespace {

class GatedFile final : public RecordingFile
{
public:
    GatedFile(std::unique_ptr<RecordingFile> file, std::shared_ptr<RecordingFileGateState> state)
        : m_file(std::move(file)), m_state(std::move(state))
    {}

    common::Expected<void, QString> write(const common::AudioBuffer& buffer) override
    {
        {
            std::unique_lock lock(m_state->mutex);
            // With the gate open, wait() returns without releasing the lock, so nobody sees this
            // count; a closed gate releases it and waitForHeldWrite() can look.
            ++m_state->heldWrites;
            m_state->changed.notify_all();
            m_state->changed.wait(lock, [this] { return m_state->open; });
            --m_state->heldWrites;
        }
        // Written outside the lock, so a slow disk does not block the gate. A close() from here on
        // no longer stops this write.
        return m_file->write(buffer);
    }

    std::uint64_t size() const override { return m_file->size(); }

private:
    const std::unique_ptr<RecordingFile> m_file;
    const std::shared_ptr<RecordingFileGateState> m_state;
};

} // namespace

RecordingFileGate::RecordingFileGate() : m_state(std::make_shared<RecordingFileGateState>()) {}

RecordingFile::Opener RecordingFileGate::opener() const
{
    return [state = m_state](const QString& path, const RecordingFormat& format)
               -> common::Expected<std::unique_ptr<RecordingFile>, RecordingFileError> {
        auto file = CafRecordingFile::create(path, format);
        if (!file) {
            return common::Unexpected(file.error());
        }
        return std::unique_ptr<RecordingFile>(std::make_unique<GatedFile>(std::move(*file), state));
    };
}

void RecordingFileGate::close()
{
    std::lock_guard lock(m_state->mutex);
    m_state->open = false;
}

void RecordingFileGate::open()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
    }
    m_state->changed.notify_all();
}

bool RecordingFileGate::waitForHeldWrite() const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(
        lock, std::chrono::minutes(2), [this] { return m_state->heldWrites > 0; });
}

} // namespace zelvor::audio::testing
