#pragma once

// Where the process's code lies, for the crash report's call stack: a fatal signal's handler may
// not ask the dynamic loader (dladdr() takes the loader's lock, which a crash inside dlopen() on
// another thread leaves held), so the executable mappings are read beforehand from
// /proc/self/maps into fixed storage that the handler only reads.

#include "desktop/internal/crash_report_text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvor::desktop::internal {

/// The executable mappings of files (and of the kernel's "[vdso]"), each with the file it shows
/// and the address where that file begins in memory, the base that symbolizers (addr2line,
/// eu-addr2line) count offsets from. Fixed storage, no allocation: at most kMaxRanges mappings
/// and kPathBytes bytes of paths are kept; mappings beyond are left out, and addresses in them
/// are not located.
///
/// Thread: parse() by one thread at a time, never while locate() runs on the same map;
/// locate() is signal-safe.
class ModuleMap final
{
public:
    static constexpr std::size_t kMaxRanges = 1024;
    static constexpr std::size_t kPathBytes = std::size_t(64) * 1024;

    /// A code address located in a module: the module's path and the address's offset from the
    /// module's base.
    struct Location
    {
        std::string_view path;
        std::uintptr_t offset = 0;
    };

    /// Replaces the map with the executable mappings in `maps`, text in the form of
    /// /proc/<pid>/maps ("start-end perms offset dev inode path" per line, in address order).
    /// Lines that do not parse, mappings without execute permission and anonymous ones are left
    /// out. A module's base is the start of its mapping at file offset 0 when that mapping comes
    /// right before (as the loader maps a file: its first segment at the lowest address), else the
    /// mapping's start less its file offset.
    void parse(std::string_view maps) noexcept;

    /// The module holding `address`; nothing when no kept mapping holds it. Signal-safe.
    std::optional<Location> locate(std::uintptr_t address) const noexcept;

    /// How many mappings are kept.
    std::size_t size() const noexcept { return m_count; }

private:
    struct Range
    {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        std::uintptr_t base = 0;
        std::uint32_t pathOffset = 0;
        std::uint32_t pathLength = 0;
    };

    std::array<Range, kMaxRanges> m_ranges{};
    std::size_t m_count = 0;
    std::array<char, kPathBytes> m_paths{};
    std::size_t m_pathsUsed = 0;
};

/// Appends one call-stack entry for a return address from the module map: "module(+0xoffset)
/// [0xaddress]", or "[0xaddress]" when no module holds it (or there is no map). The form of
/// appendStackEntry() for a symbol it cannot name, so both kinds of report read alike.
/// Signal-safe.
template <typename Sink>
void appendStackEntry(Sink& sink, const void* address, const ModuleMap* modules) noexcept
{
    DigitBuffer digits{};
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    const std::optional<ModuleMap::Location> location =
        modules != nullptr ? modules->locate(value) : std::nullopt;
    if (location) {
        sink.append(location->path);
        sink.append("(+0x");
        sink.append(hexDigits(location->offset, digits));
        sink.append(") ");
    }
    sink.append("[0x");
    sink.append(hexDigits(value, digits));
    sink.append("]");
}

} // namespace zelvor::desktop::internal
