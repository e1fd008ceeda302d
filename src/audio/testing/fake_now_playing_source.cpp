/*
 * Answers each question with a copy of the stored map and notes on which thread it was asked.
 */
#include "audio/testing/fake_now_playing_source.h"

#include <QCoreApplication>
#include <QThread>

namespace zelvor::audio::testing {

FakeNowPlayingSource::FakeNowPlayingSource(Availability availability) : m_availability(availability)
{}

bool FakeNowPlayingSource::isAvailable() const
{
    return m_availability == Availability::available;
}

QVariantMap FakeNowPlayingSource::nowPlaying()
{
    // Needs a living QCoreApplication, since instance() is null without one.
    onPollThread = QThread::currentThread() != QCoreApplication::instance()->thread();
    const std::lock_guard lock(m_mutex);
    ++questions;
    return m_answer;
}

void FakeNowPlayingSource::setAnswer(QVariantMap answer)
{
    const std::lock_guard lock(m_mutex);
    m_answer = std::move(answer);
}

} // namespace zelvor::audio::testing
