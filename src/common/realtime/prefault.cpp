#include "common/realtime/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zelvor::common {

Expected<void, std::error_code> prefaultWritable(void* data, std::size_t bytes)
{
    if (bytes == 0) {
        return {};
    }
    static const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Out to whole pages: every page the range touches is mapped, since part of the range lies in
    // it, and the system leaves the contents of the bytes beyond the range alone as well.
    const std::size_t intoFirstPage = reinterpret_cast<std::uintptr_t>(data) & (pageSize - 1);
    const std::size_t length = (intoFirstPage + bytes + pageSize - 1) & ~(pageSize - 1);
    unsigned char* const firstPage = static_cast<unsigned char*>(data) - intoFirstPage;
    if (::madvise(firstPage, length, MADV_POPULATE_WRITE) != 0) {
        return Unexpected(std::error_code(errno, std::system_category()));
    }
    return {};
}

} // namespace zelvor::common
