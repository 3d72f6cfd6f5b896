#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/LeaseWireError.hpp"
#include "Toolkit/Json.hpp"
#include "Toolkit/RawEnum.hpp"

namespace veltrin {

// The JSON reader's own data error: a missing key, a value of the wrong JSON
// type, an unknown enumeration value or a malformed tagged union.
struct JsonDataError {
    std::string message;
    bool operator==(const JsonDataError&) const = default;
};

// Why reading a model value from JSON failed: the reader's data error, or the
// error the value's own validation raises.
using ModelJsonError = std::variant<JsonDataError, InputModelError, LeaseWireError>;

// The case name of a model or wire error, or the data error's message.
std::string_view description(const ModelJsonError& error);

namespace model_json {

// The message of a tagged-union object with zero or several keys.
inline constexpr std::string_view invalidKeyCountMessage = "Invalid number of keys found, expected one.";

std::unexpected<ModelJsonError> dataError(std::string message);

// The member `key` of an object; a data error when the value is not an object or lacks it.
std::expected<const json::Json*, ModelJsonError> requireMember(const json::Json& object, std::string_view key);

std::expected<std::uint64_t, ModelJsonError> readUInt64(const json::Json& value, std::string_view what);
std::expected<std::int64_t, ModelJsonError> readInt64(const json::Json& value, std::string_view what);
std::expected<std::uint8_t, ModelJsonError> readUInt8(const json::Json& value, std::string_view what);
std::expected<std::uint16_t, ModelJsonError> readUInt16(const json::Json& value, std::string_view what);
std::expected<bool, ModelJsonError> readBool(const json::Json& value, std::string_view what);

// Reads member `key` with a reader taking (const Json&).
template <typename Reader>
auto readField(const json::Json& object, std::string_view key, Reader reader)
    -> std::expected<typename decltype(reader(object))::value_type, ModelJsonError> {
    auto member = requireMember(object, key);
    if (!member) return std::unexpected(member.error());
    auto value = reader(**member);
    if (!value) return std::unexpected(ModelJsonError(value.error()));
    return *std::move(value);
}

// Scalar members: member `key` read with the matching strict reader.
std::expected<std::uint64_t, ModelJsonError> fieldUInt64(const json::Json& object, std::string_view key);
std::expected<std::int64_t, ModelJsonError> fieldInt64(const json::Json& object, std::string_view key);
std::expected<std::uint8_t, ModelJsonError> fieldUInt8(const json::Json& object, std::string_view key);
std::expected<std::uint16_t, ModelJsonError> fieldUInt16(const json::Json& object, std::string_view key);
std::expected<bool, ModelJsonError> fieldBool(const json::Json& object, std::string_view key);

// A tagged union: exactly one key (the case name) whose value is an object holding "_0".
struct TaggedPayload {
    std::string caseName;
    const json::Json* payload;
};
std::expected<TaggedPayload, ModelJsonError> readTaggedPayload(const json::Json& value);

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
