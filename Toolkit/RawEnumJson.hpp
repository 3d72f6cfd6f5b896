#pragma once

#include <cstdint>
#include <optional>

#include "Toolkit/Json.hpp"
#include "Toolkit/RawEnum.hpp"

namespace veltrin {

// A raw-valued enumeration in JSON: its raw number.
template <typename E>
json::Json enumToJson(E value) {
    return rawValue(value);
}

// The case of a JSON raw number; nothing for anything else, a number the enumeration does not
// have included.
template <typename E>
std::optional<E> enumFromJson(const json::Json& value) {
    const auto raw = json::readUnsigned<std::uint8_t>(value);
    return raw ? enumFromRaw<E>(*raw) : std::nullopt;
}

}  // namespace veltrin
