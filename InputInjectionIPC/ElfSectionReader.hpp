#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "Toolkit/Bytes.hpp"

namespace veltrin {

// Random access to the bytes of a file.
class ElfByteSource {
public:
    virtual ~ElfByteSource() = default;
    // Up to `count` bytes from `offset` (fewer at the end of the file), or the system error number.
    virtual std::expected<Bytes, int> readAt(std::uint64_t offset, std::size_t count) const = 0;
};

// Reads an open file descriptor with pread; does not own the descriptor.
class FileElfByteSource final : public ElfByteSource {
public:
    explicit FileElfByteSource(int fd) : fd_(fd) {}
    std::expected<Bytes, int> readAt(std::uint64_t offset, std::size_t count) const override;

private:
    int fd_;
};

// Reads a buffer in memory (tests and fuzzing).
class MemoryElfByteSource final : public ElfByteSource {
public:
    explicit MemoryElfByteSource(ByteView bytes) : bytes_(bytes) {}
    std::expected<Bytes, int> readAt(std::uint64_t offset, std::size_t count) const override;

private:
    ByteView bytes_;
};

// The contents of the section called `name` of a 64-bit little-endian ELF file. Nothing when the
// file is not such a file, has no such section, the section holds no file bytes or is larger
// than `maximumBytes`, or any table is damaged or out of bounds; the error number when reading fails.
// Reads are bounded: at most 4096 section headers and a 1 MiB section name table.
std::expected<std::optional<Bytes>, int> readElfSection(const ElfByteSource& source, std::string_view name,
                                                        std::size_t maximumBytes);

}  // namespace veltrin
