#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

// JSON conventions of the system, over nlohmann-json:
// - objects are written with sorted keys (nlohmann's default object is ordered by key),
//   compact, "/" unescaped; absent optionals are omitted by the caller;
// - a tagged union is an object with exactly one key, the case name, whose value is an
//   object holding the payload under "_0" (an empty object for a case without payload);
// - readers are strict: a float or negative number is never an unsigned field, an
//   out-of-range number never fits a narrow field, and nothing ever throws.
namespace veltrin::json {

using Json = nlohmann::json;

enum class JsonWriteError {
    nonFiniteNumber,  // NaN or infinity anywhere in the value
    invalidUtf8,      // a string that is not valid UTF-8
};

// Parses text into a value; nothing on any syntax error (never throws).
std::optional<Json> parse(std::string_view text);

// Like parse, and an object that names the same key twice also yields nothing (instead of
// silently keeping one of the values). For messages from another process.
std::optional<Json> parseStrict(std::string_view text);

// Compact text with sorted keys. Refuses non-finite numbers and invalid UTF-8.
std::expected<std::string, JsonWriteError> write(const Json& value);

// Pretty text (two-space indent, sorted keys) for files people may read.
std::expected<std::string, JsonWriteError> writePretty(const Json& value);

// Tagged unions.
Json tagged(std::string_view caseName, Json payload);
Json taggedEmpty(std::string_view caseName);
struct TaggedCase {
    std::string name;
    const Json* payload;  // the "_0" value inside the read value (which must outlive it); nullptr when absent
};
// Exactly one key whose value is an object; anything else yields nothing.
std::optional<TaggedCase> readTagged(const Json& value);

// Member lookup: nullptr when `object` is not an object or lacks the key.
const Json* member(const Json& object, std::string_view key);

// Strict scalar readers.
std::optional<std::uint64_t> readUInt64(const Json& value);
std::optional<std::int64_t> readInt64(const Json& value);
std::optional<double> readDouble(const Json& value);  // integers accepted, finite only
std::optional<bool> readBool(const Json& value);
std::optional<std::string> readString(const Json& value);

template <std::unsigned_integral T>
std::optional<T> readUnsigned(const Json& value) {
    auto v = readUInt64(value);
    if (!v || *v > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(*v);
}

template <std::signed_integral T>
std::optional<T> readSigned(const Json& value) {
    auto v = readInt64(value);
    if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(*v);
}

// Convenience: read member `key` of `object` with a strict reader.
template <typename Reader>
auto readMember(const Json& object, std::string_view key, Reader reader) -> decltype(reader(object)) {
    const Json* m = member(object, key);
    if (!m) return std::nullopt;
    return reader(*m);
}

}  // namespace veltrin::json
