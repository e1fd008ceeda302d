/*
 * Chooses between immediate and deferred deletion of a QObject.
 */
#include "common/thread_bound.h"

#include <QThread>

namespace zelvor::common {

void deleteOnOwnThread(QObject* object)
{
    if (object == nullptr) {
        return;
    }
    const QThread* thread = object->thread();
    // Without a thread, no event loop would ever handle deleteLater().
    if (thread == nullptr || thread == QThread::currentThread() || !thread->isRunning()) {
        delete object;
        return;
    }
    object->deleteLater();
}

} // namespace zelvor::common
