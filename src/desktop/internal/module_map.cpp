/*
 * Turns the text of a process's memory maps into a table of executable file mappings and looks
 * addresses up in it. parse() cuts the text into lines and parseLine() cuts those into fields;
 * each kept path is copied into one character array that the table refers to by offset and length.
 * locate() only reads the table, so it finds nothing until parse() has run.
 */
#include "desktop/internal/module_map.h"

#include <algorithm>

namespace zelvor::desktop::internal {

namespace {

/// Reads a hexadecimal number from the front of text; false when there is none or it
/// overflows.
bool takeHex(std::string_view& text, std::uintptr_t& value) noexcept
{
    constexpr std::uintptr_t kTopNibble = std::uintptr_t(0xf) << (sizeof(std::uintptr_t) * 8 - 4);
    std::size_t used = 0;
    value = 0;
    for (; used < text.size(); ++used) {
        const char c = text[used];
        std::uintptr_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = std::uintptr_t(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = std::uintptr_t(c - 'a') + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = std::uintptr_t(c - 'A') + 10;
        } else {
            break;
        }
        // A set top nibble would be shifted out by another digit. Leading zeros do not count
        // towards this, so a long zero-padded number still reads.
        if ((value & kTopNibble) != 0) {
            return false;
        }
        value = value << 4 | digit;
    }
    text.remove_prefix(used);
    return used > 0;
}

/// Takes the field up to the next space and the spaces after it.
std::string_view takeField(std::string_view& text) noexcept
{
    // find() gives npos when there is no space; the bound then makes the rest of the text the
    // field and leaves the text empty.
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end);
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    return field;
}

struct Mapping
{
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uintptr_t offset = 0;
    bool executable = false;
    std::string_view path;
};

/// One line of the maps text; nothing when it does not parse.
std::optional<Mapping> parseLine(std::string_view line) noexcept
{
    Mapping mapping;
    std::string_view range = takeField(line);
    if (!takeHex(range, mapping.start) || range.empty() || range.front() != '-') {
        return std::nullopt;
    }
    range.remove_prefix(1);
    if (!takeHex(range, mapping.end) || !range.empty() || mapping.end <= mapping.start) {
        return std::nullopt;
    }
    const std::string_view permissions = takeField(line);
    if (permissions.size() < 3) {
        return std::nullopt;
    }
    mapping.executable = permissions[2] == 'x';
    std::string_view offset = takeField(line);
    if (!takeHex(offset, mapping.offset) || !offset.empty()) {
        return std::nullopt;
    }
    takeField(line); // device
    takeField(line); // inode
    // The rest of the line is taken whole rather than as a field, so a path with spaces stays in
    // one piece; an anonymous mapping leaves it empty.
    mapping.path = line;
    return mapping;
}

} // namespace

void ModuleMap::parse(std::string_view maps) noexcept
{
    m_count = 0;
    m_pathsUsed = 0;
    // The file mapped last at its offset 0: where that file begins in memory.
    std::string_view fileStartPath;
    std::uintptr_t fileStart = 0;
    while (!maps.empty()) {
        const std::size_t lineEnd = std::min(maps.find('\n'), maps.size());
        const std::optional<Mapping> mapping = parseLine(maps.substr(0, lineEnd));
        maps.remove_prefix(std::min(lineEnd + 1, maps.size()));
        if (!mapping || mapping->path.empty()) {
            continue;
        }
        // Looked at before the execute check, as a file's first mapping is often read-only and
        // would otherwise be skipped with its start lost.
        if (mapping->offset == 0) {
            fileStartPath = mapping->path;
            fileStart = mapping->start;
        }
        if (!mapping->executable) {
            continue;
        }
        // Both limits are tested before a range is claimed, so a kept range always has its whole
        // path.
        if (m_count == m_ranges.size() || mapping->path.size() > m_paths.size() - m_pathsUsed) {
            return; // full: the rest goes unlocated
        }
        Range& range = m_ranges[m_count++];
        range.start = mapping->start;
        range.end = mapping->end;
        // A file mapped at 0x1000 with offset 0 and then executable at 0x3000 with offset 0x1000
        // has its base at 0x1000; start less offset would give 0x2000.
        range.base = mapping->path == fileStartPath ? fileStart : mapping->start - mapping->offset;
        range.pathOffset = std::uint32_t(m_pathsUsed);
        range.pathLength = std::uint32_t(mapping->path.size());
        for (const char c : mapping->path) {
            m_paths[m_pathsUsed++] = c;
        }
    }
}

std::optional<ModuleMap::Location> ModuleMap::locate(std::uintptr_t address) const noexcept
{
    // In address order, as the maps text lists them: the last range starting at or below.
    std::size_t low = 0;
    std::size_t high = m_count;
    // Ranges before low start at or below the address, those from high on start above it. With
    // starts 0x1000, 0x4000 and 0x8000, address 0x5000 ends with low at 2, so range 1 is the
    // candidate.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (m_ranges[middle].start <= address) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == 0) {
        return std::nullopt;
    }
    const Range& range = m_ranges[low - 1];
    if (address >= range.end) {
        return std::nullopt;
    }
    // The path points into m_paths, so it holds only until the next parse().
    return Location{std::string_view(m_paths.data() + range.pathOffset, range.pathLength),
                    address - range.base};
}

} // namespace zelvor::desktop::internal
