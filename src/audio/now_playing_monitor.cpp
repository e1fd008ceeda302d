#include "audio/now_playing_monitor.h"

#include "audio/mpris_now_playing_source.h"
#include "common/logging.h"
#include "common/outside_text.h"

#include <QByteArray>
#include <QMetaType>

#include <utility>

ZELVOR_LOGGING_CATEGORY(lcNowPlaying, "NowPlaying")

namespace zelvor::audio {

namespace {

// Another program's text, cleaned as every outside text is (no control characters or line
// separators, which could break a log line, a header or a stream title) and capped.
QString textOf(const QVariant& value)
{
    if (value.metaType().id() != QMetaType::QString) {
        return {};
    }
    return common::cleanOutsideText(value.toString(), NowPlayingMonitor::kMaxTextLength);
}

} // namespace

NowPlayingMonitor::NowPlayingMonitor()
    : m_ownClock(std::make_unique<common::SystemClock>()), m_clock(*m_ownClock),
      m_source(std::make_unique<MprisNowPlayingSource>()), m_pollQueue("nowplaying", m_clock)
{}

NowPlayingMonitor::NowPlayingMonitor(std::unique_ptr<NowPlayingSource> source, common::Clock& clock)
    : m_clock(clock), m_source(std::move(source)), m_pollQueue("nowplaying", m_clock)
{}

NowPlayingMonitor::~NowPlayingMonitor()
{
    cancelPolling();
    m_pollQueue.stop();
}

void NowPlayingMonitor::start()
{
    setEnabled(true);
}

void NowPlayingMonitor::stop()
{
    setEnabled(false);
}

bool NowPlayingMonitor::isEnabled() const
{
    std::lock_guard lock(m_mutex);
    return m_isEnabled;
}

void NowPlayingMonitor::setEnabled(bool enabled)
{
    {
        std::lock_guard lock(m_mutex);
        m_isEnabled = enabled;
    }
    if (enabled) {
        startPolling();
    } else {
        cancelPolling();
    }
}

NowPlayingInfo NowPlayingMonitor::currentInfo() const
{
    std::lock_guard lock(m_mutex);
    return m_currentInfo;
}

void NowPlayingMonitor::setOnNowPlayingChanged(Callback callback)
{
    m_onNowPlayingChanged = std::move(callback);
}

NowPlayingInfo NowPlayingMonitor::infoFrom(const QVariantMap& answer)
{
    NowPlayingInfo info;
    info.title = textOf(answer.value(QLatin1String(NowPlayingSource::kTitleKey)));
    info.artist = textOf(answer.value(QLatin1String(NowPlayingSource::kArtistKey)));
    info.album = textOf(answer.value(QLatin1String(NowPlayingSource::kAlbumKey)));
    const QVariant artwork = answer.value(QLatin1String(NowPlayingSource::kArtworkDataKey));
    if (artwork.metaType().id() == QMetaType::QByteArray) {
        info.artworkData = artwork.toByteArray();
    }
    return info;
}

void NowPlayingMonitor::startPolling()
{
    cancelPolling();
    if (!m_source->isAvailable()) {
        qCCritical(lcNowPlaying, "MPRIS not available — now playing monitor disabled");
        return;
    }
    {
        std::lock_guard lock(m_timerMutex);
        const std::uint64_t generation = m_timerGeneration;
        m_pollQueue.post([this, generation] { tick(generation); });
    }
    qCInfo(lcNowPlaying,
           "Now playing monitor started (polling every %fs)",
           std::chrono::duration<double>(kPollInterval).count());
}

void NowPlayingMonitor::cancelPolling()
{
    std::lock_guard lock(m_timerMutex);
    ++m_timerGeneration;
    if (m_nextTick != common::WorkerThread::TaskId::none) {
        m_pollQueue.cancel(m_nextTick);
        m_nextTick = common::WorkerThread::TaskId::none;
    }
}

void NowPlayingMonitor::tick(std::uint64_t timerGeneration)
{
    {
        std::lock_guard lock(m_timerMutex);
        if (timerGeneration != m_timerGeneration) {
            return; // a tick of a timer that has been stopped or replaced
        }
        // The next tick is due one interval after this one began, however long the question
        // takes; a question that never answers holds up only the poll thread.
        m_nextTick = m_pollQueue.postDelayed(kPollInterval,
                                             [this, timerGeneration] { tick(timerGeneration); });
    }
    handleAnswer(m_source->nowPlaying());
}

void NowPlayingMonitor::handleAnswer(const QVariantMap& answer)
{
    NowPlayingInfo info = infoFrom(answer);
    {
        std::lock_guard lock(m_mutex);
        if (info == m_currentInfo) {
            return; // the same track: nothing stored, not even new artwork, and nobody told
        }
        m_currentInfo = info;
    }
    if (!info.title.isEmpty()) {
        qCInfo(lcNowPlaying, "Now playing: %s", qPrintable(info.icyMetadataString()));
    }
    m_hop.handle().post([this, info = std::move(info)] {
        if (m_onNowPlayingChanged) {
            m_onNowPlayingChanged(info);
        }
    });
}

} // namespace zelvor::audio
