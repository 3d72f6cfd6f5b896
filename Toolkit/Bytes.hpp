#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Appends big-endian integers and raw bytes to a growing buffer.
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(std::size_t reserve) { bytes_.reserve(reserve); }

    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) { putBigEndian(v, 2); }
    void u32(std::uint32_t v) { putBigEndian(v, 4); }
    void u64(std::uint64_t v) { putBigEndian(v, 8); }
    void i64(std::int64_t v) { putBigEndian(static_cast<std::uint64_t>(v), 8); }
    void i32(std::int32_t v) { putBigEndian(static_cast<std::uint32_t>(v), 4); }
    void raw(ByteView data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void raw(std::string_view text) { raw(asBytes(text)); }

    std::size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const& { return bytes_; }
    Bytes take() && { return std::move(bytes_); }

private:
    void putBigEndian(std::uint64_t v, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }

    Bytes bytes_;
};

// Reads big-endian integers and raw bytes; every read returns nothing once the
// input is exhausted, and the reader never reads past its end.
class ByteReader {
public:
    explicit ByteReader(ByteView data) : data_(data) {}

    std::optional<std::uint8_t> u8() { return readBigEndian<std::uint8_t>(1); }
    std::optional<std::uint16_t> u16() { return readBigEndian<std::uint16_t>(2); }
    std::optional<std::uint32_t> u32() { return readBigEndian<std::uint32_t>(4); }
    std::optional<std::uint64_t> u64() { return readBigEndian<std::uint64_t>(8); }
    std::optional<std::int64_t> i64() {
        auto v = u64();
        if (!v) return std::nullopt;
        return static_cast<std::int64_t>(*v);
    }
    std::optional<std::int32_t> i32() {
        auto v = u32();
        if (!v) return std::nullopt;
        return static_cast<std::int32_t>(*v);
    }
    std::optional<ByteView> raw(std::size_t count) {
        if (remaining() < count) return std::nullopt;
        ByteView out = data_.subspan(offset_, count);
        offset_ += count;
        return out;
    }
    ByteView rest() {
        ByteView out = data_.subspan(offset_);
        offset_ = data_.size();
        return out;
    }

    std::size_t remaining() const { return data_.size() - offset_; }
    std::size_t offset() const { return offset_; }
    bool atEnd() const { return offset_ == data_.size(); }

private:
    template <typename T>
    std::optional<T> readBigEndian(std::size_t width) {
        if (remaining() < width) return std::nullopt;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v = (v << 8) | data_[offset_ + i];
        offset_ += width;
        return static_cast<T>(v);
    }

    ByteView data_;
    std::size_t offset_ = 0;
};

}  // namespace veltrin
