#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/address_v6.hpp>

namespace veltrin {

// An IPv6 prefix, such as one of the host's own on-link prefixes: the address bits beyond
// `length` are zero.
class Ipv6Prefix {
public:
    // The prefix of `address` that is `length` bits long (at most 128).
    Ipv6Prefix(const asio::ip::address_v6& address, unsigned length);
    // "fd00:64::/64"; nothing for anything else.
    static std::optional<Ipv6Prefix> parse(std::string_view text);

    bool contains(const asio::ip::address_v6& address) const;
    // "fd00:64::/64".
    std::string text() const;
    unsigned length() const { return length_; }
    bool operator==(const Ipv6Prefix&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
    unsigned length_ = 0;
};

}  // namespace veltrin
