#pragma once

#include <QObject>

#include <memory>

namespace zelvor::common {

/// Deletes `object` on the thread it lives on: at once when that is the calling thread or a
/// thread that does not run (nothing can race the deletion then), otherwise from that thread's
/// event loop, which also deletes it when the thread finishes before getting to it.
void deleteOnOwnThread(QObject* object);

/// Shares `object`, which already lives on its thread, among owners on any threads: whichever
/// thread drops the last reference, the object is deleted on its own thread
/// (deleteOnOwnThread()).
template <typename T>
std::shared_ptr<T> shareOwnedByItsThread(T* object)
{
    return std::shared_ptr<T>(object, [](T* owned) { deleteOnOwnThread(owned); });
}

} // namespace zelvor::common
