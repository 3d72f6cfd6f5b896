#pragma once

#include <cstdint>
#include <optional>

namespace veltrin {

// Construction of a wire or JSON enumeration from its unsigned 8-bit raw value:
// the case, or nothing for a value the enumeration does not have. Specialised by
// each enumeration's header.
template <typename E>
std::optional<E> enumFromRaw(std::uint8_t raw);

template <typename E>
constexpr std::uint8_t rawValue(E value) {
    return static_cast<std::uint8_t>(value);
}

}  // namespace veltrin
