#include "common/realtime/prefault.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace zelvor::common {
namespace {

// A range that starts and ends inside pages of a fresh mapping, one of its pages written before:
// every page it touches comes into memory, and what was written stays.
TEST(PrefaultWritable, BringsInEveryPageTheRangeTouchesAndKeepsTheirContents)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t kPages = 8;
    void* mapping =
        ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(mapping);
    bytes[3 * page + 7] = 42;
    const auto resident = [&] {
        std::vector<unsigned char> pages(kPages);
        EXPECT_EQ(::mincore(mapping, kPages * page, pages.data()), 0);
        return pages;
    };
    ASSERT_EQ(resident()[5] & 1, 0) << "a page never used takes no memory";

    // From 100 bytes into page 1 to 100 bytes into page 5.
    const auto result = prefaultWritable(bytes + page + 100, 4 * page);

    ASSERT_TRUE(result) << result.error().message();
    const std::vector<unsigned char> after = resident();
    for (std::size_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(after[i] & 1, 1) << "page " << i;
    }
    EXPECT_EQ(bytes[3 * page + 7], 42);
    ::munmap(mapping, kPages * page);
}

} // namespace
} // namespace zelvor::common
