#pragma once

#include "audio/now_playing_source.h"

#include <QVariantMap>

#include <atomic>
#include <mutex>

namespace zelvor::audio::testing {

/// Fakes what plays now (NowPlayingSource, the media players on the session bus): it answers
/// whatever the test set last and counts the questions it was asked.
///
/// Thread: nowPlaying() on the monitor's poll thread; setAnswer() and the counters from any
/// thread.
class FakeNowPlayingSource final : public NowPlayingSource
{
public:
    enum class Availability
    {
        available,
        unavailable,
    };

    explicit FakeNowPlayingSource(Availability availability = Availability::available);

    bool isAvailable() const override;
    QVariantMap nowPlaying() override;

    /// What every later question is answered with.
    void setAnswer(QVariantMap answer);

    /// How many questions came.
    std::atomic<int> questions{0};
    /// Whether the latest question came from a thread other than the application's main thread.
    std::atomic<bool> onPollThread{false};

private:
    const Availability m_availability;
    std::mutex m_mutex;
    QVariantMap m_answer;
};

} // namespace zelvor::audio::testing
