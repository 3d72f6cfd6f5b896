#include "InputInjectionIPC/ElfSectionReader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace veltrin {

namespace {

constexpr std::size_t elfHeaderBytes = 64;
constexpr std::size_t sectionHeaderBytes = 64;
constexpr std::uint16_t maximumSections = 4096;
constexpr std::uint64_t maximumNameTableBytes = 1 << 20;
constexpr std::uint32_t sectionTypeNoBits = 8;

std::uint64_t littleEndian(ByteView bytes, std::size_t offset, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i > 0; --i) v = (v << 8) | bytes[offset + i - 1];
    return v;
}

struct SectionHeader {
    std::uint32_t nameOffset;
    std::uint32_t type;
    std::uint64_t fileOffset;
    std::uint64_t size;
};

SectionHeader sectionHeader(ByteView table, std::size_t index) {
    const std::size_t base = index * sectionHeaderBytes;
    return SectionHeader{static_cast<std::uint32_t>(littleEndian(table, base + 0, 4)),
                         static_cast<std::uint32_t>(littleEndian(table, base + 4, 4)),
                         littleEndian(table, base + 24, 8), littleEndian(table, base + 32, 8)};
}

// Exactly `count` bytes at `offset`, nothing when the file is shorter, or the error number.
std::expected<std::optional<Bytes>, int> readExactly(const ElfByteSource& source, std::uint64_t offset,
                                                     std::uint64_t count) {
    if (count > std::numeric_limits<std::size_t>::max()) return std::optional<Bytes>{};
    auto bytes = source.readAt(offset, static_cast<std::size_t>(count));
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() != count) return std::optional<Bytes>{};
    return std::optional<Bytes>{std::move(*bytes)};
}

}  // namespace

std::expected<Bytes, int> FileElfByteSource::readAt(std::uint64_t offset, std::size_t count) const {
    constexpr auto largestOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (offset > largestOffset || count > largestOffset - offset) return Bytes{};
    Bytes out(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

std::expected<Bytes, int> MemoryElfByteSource::readAt(std::uint64_t offset, std::size_t count) const {
    if (offset >= bytes_.size()) return Bytes{};
    const auto start = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(count, bytes_.size() - start);
    return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(start),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(start + n));
}

std::expected<std::optional<Bytes>, int> readElfSection(const ElfByteSource& source, std::string_view name,
                                                        std::size_t maximumBytes) {
    const std::optional<Bytes> none;
    auto header = readExactly(source, 0, elfHeaderBytes);
    if (!header) return std::unexpected(header.error());
    if (!*header) return none;
    const ByteView h = **header;
    // Magic, 64-bit class, little-endian data, current version.
    if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[4] != 2 || h[5] != 1 || h[6] != 1) return none;

    const std::uint64_t tableOffset = littleEndian(h, 0x28, 8);
    const auto entrySize = static_cast<std::uint16_t>(littleEndian(h, 0x3A, 2));
    const auto count = static_cast<std::uint16_t>(littleEndian(h, 0x3C, 2));
    const auto nameTableIndex = static_cast<std::uint16_t>(littleEndian(h, 0x3E, 2));
    // A count of 0 also covers extended numbering, which executables of ours never need.
    if (entrySize != sectionHeaderBytes || count == 0 || count > maximumSections || nameTableIndex >= count) {
        return none;
    }

    auto table = readExactly(source, tableOffset, std::uint64_t{count} * sectionHeaderBytes);
    if (!table) return std::unexpected(table.error());
    if (!*table) return none;

    const SectionHeader nameSection = sectionHeader(**table, nameTableIndex);
    if (nameSection.type == sectionTypeNoBits || nameSection.size > maximumNameTableBytes) return none;
    auto names = readExactly(source, nameSection.fileOffset, nameSection.size);
    if (!names) return std::unexpected(names.error());
    if (!*names) return none;
    const ByteView nameTable = **names;

    for (std::size_t i = 0; i < count; ++i) {
        const SectionHeader section = sectionHeader(**table, i);
        if (section.nameOffset >= nameTable.size()) continue;
        const auto* start = reinterpret_cast<const char*>(nameTable.data()) + section.nameOffset;
        const std::size_t room = nameTable.size() - section.nameOffset;
        const std::string_view sectionName(start, strnlen(start, room));
        if (sectionName.size() == room || sectionName != name) continue;  // unterminated names never match
        if (section.type == sectionTypeNoBits || section.size > maximumBytes) return none;
        return readExactly(source, section.fileOffset, section.size);
    }
    return none;
}

}  // namespace veltrin
