// BroadcasterState: quitting. The application's quit first closes the doors: from then on no
// broadcast starts, by key, button, the local API or the schedule, so that the quit's end of the
// broadcast is the last word.

#include "broadcast/broadcaster_state.h"
#include "common/logging.h"

namespace zelvor::broadcast {

ZELVOR_LOGGING_CATEGORY(lcQuit, "BroadcasterState")

void BroadcasterState::closeForQuit()
{
    if (m_isQuitting) {
        return;
    }
    m_isQuitting = true;
    if (m_scheduledBroadcast) {
        cancelSchedule();
    }
    qCInfo(lcQuit, "Quitting: no broadcast starts from now on");
}

} // namespace zelvor::broadcast
