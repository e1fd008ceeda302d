#include "support/server_recording.h"

namespace zelvor::test {

using namespace Qt::StringLiterals;

namespace {
constexpr std::size_t kTenthOfASecond = 4800;
} // namespace

ServerRecording::ServerRecording(const QString& directory, std::uint32_t stream)
    : m_recording(directory + u"/server-recording-"_s + QString::number(stream) + u".raw"_s,
                  {u"--monitor-stream="_s + QString::number(stream),
                   u"--latency-msec=20"_s,
                   u"--client-name=server-recording"_s})
{}

ServerRecording::~ServerRecording() = default;

bool ServerRecording::waitUntilRecording() const
{
    return m_recording.waitForFrames(kTenthOfASecond);
}

std::size_t ServerRecording::frames() const
{
    return m_recording.frames();
}

std::vector<float> ServerRecording::stop()
{
    return m_recording.stop();
}

} // namespace zelvor::test
