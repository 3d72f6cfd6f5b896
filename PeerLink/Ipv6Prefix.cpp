#include "PeerLink/Ipv6Prefix.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace veltrin {
namespace {

std::array<std::uint8_t, 16> masked(std::array<std::uint8_t, 16> bytes, unsigned length) {
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned kept = length > 8 * i ? std::min(length - 8 * i, 8U) : 0;
        bytes[i] &= static_cast<std::uint8_t>(0xff00U >> kept);
    }
    return bytes;
}

}  // namespace

Ipv6Prefix::Ipv6Prefix(const asio::ip::address_v6& address, unsigned length)
    : bytes_(masked(address.to_bytes(), std::min(length, 128U))), length_(std::min(length, 128U)) {}

std::optional<Ipv6Prefix> Ipv6Prefix::parse(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    unsigned length = 0;
    const auto lengthText = text.substr(slash + 1);
    const auto [end, error] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    if (error != std::errc() || end != lengthText.data() + lengthText.size() || length > 128) return std::nullopt;
    std::error_code invalid;
    const auto address = asio::ip::make_address_v6(std::string(text.substr(0, slash)), invalid);
    if (invalid) return std::nullopt;
    return Ipv6Prefix(address, length);
}

bool Ipv6Prefix::contains(const asio::ip::address_v6& address) const {
    return masked(address.to_bytes(), length_) == bytes_;
}

std::string Ipv6Prefix::text() const {
    return asio::ip::address_v6(bytes_).to_string() + "/" + std::to_string(length_);
}

}  // namespace veltrin
