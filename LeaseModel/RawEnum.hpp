#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "LeaseModel/ModelJson.hpp"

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

namespace model_json {

// An enumeration written as its bare raw number; an unknown value is a data error.
template <typename E>
std::expected<E, ModelJsonError> readEnum(const json::Json& value, std::string_view what) {
    auto raw = readUInt8(value, what);
    if (!raw) return std::unexpected(raw.error());
    auto made = enumFromRaw<E>(*raw);
    if (!made) return dataError("unknown raw value " + std::to_string(*raw) + " for " + std::string(what));
    return *made;
}

template <typename E>
std::expected<E, ModelJsonError> fieldEnum(const json::Json& object, std::string_view key) {
    return readField(object, key, [key](const json::Json& v) { return readEnum<E>(v, key); });
}

}  // namespace model_json
}  // namespace veltrin
