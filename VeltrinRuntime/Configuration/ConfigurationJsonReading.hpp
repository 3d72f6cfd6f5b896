#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "GazeCore/GazeCalibration.hpp"
#include "PeerLink/PeerID.hpp"
#include "Toolkit/Json.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCodingError.hpp"

// Member readers shared by the configuration records. A missing key and a null value both
// count as absent for an optional member; a required member reports keyNotFound or
// valueNotFound. Scalars go through the toolkit's strict readers, so a float, a Boolean or
// an out-of-range number is a typeMismatch and never converted.
namespace veltrin::configuration_json {

using Error = ConfigurationCodingError;

// typeMismatch (at the top) unless `value` is an object.
std::expected<void, Error> requireObject(const json::Json& value);

// The member, or nothing when the key is missing or its value is null.
const json::Json* optionalMember(const json::Json& object, std::string_view key);
std::expected<const json::Json*, Error> requiredMember(const json::Json& object, std::string_view key);

// Values of other modules, their errors carried over.
// "host" or "satellite" (another string: dataCorrupted).
std::expected<RuntimeRole, Error> decodeRole(const json::Json& value);
json::Json encodeRole(RuntimeRole role);
// {"value": UUID text}; the identity's own text for a value that is not a UUID.
std::expected<PeerID, Error> decodePeerID(const json::Json& value);
std::expected<GazeCalibration, Error> decodeCalibration(const json::Json& value);
// A plain UUID field: either letter case on reading; written upper case.
std::expected<UuidBytes, Error> decodeUuid(const json::Json& value);
json::Json encodeUppercaseUuid(const UuidBytes& uuid);

// `reader` is a strict scalar reader (json::readString and kin) giving an optional.
template <typename Reader>
auto readRequired(const json::Json& object, std::string_view key, Reader reader)
    -> std::expected<typename decltype(reader(object))::value_type, Error> {
    auto member = requiredMember(object, key);
    if (!member) return std::unexpected(std::move(member).error());
    auto value = reader(**member);
    if (!value) return std::unexpected(Error::typeMismatch(key));
    return std::move(*value);
}

template <typename Reader>
auto readOptional(const json::Json& object, std::string_view key, Reader reader)
    -> std::expected<decltype(reader(object)), Error> {
    const json::Json* member = optionalMember(object, key);
    if (!member) return std::nullopt;
    auto value = reader(*member);
    if (!value) return std::unexpected(Error::typeMismatch(key));
    return value;
}

// `decoder` reads a nested value and gives std::expected<T, Error>; its error is reported
// below `key`.
template <typename Decoder>
auto decodeRequired(const json::Json& object, std::string_view key, Decoder decoder) -> decltype(decoder(object)) {
    auto member = requiredMember(object, key);
    if (!member) return std::unexpected(std::move(member).error());
    auto value = decoder(**member);
    if (!value) return std::unexpected(std::move(value).error().at(key));
    return value;
}

template <typename Decoder>
auto decodeOptional(const json::Json& object, std::string_view key, Decoder decoder)
    -> std::expected<std::optional<typename decltype(decoder(object))::value_type>, Error> {
    const json::Json* member = optionalMember(object, key);
    if (!member) return std::nullopt;
    auto value = decoder(*member);
    if (!value) return std::unexpected(std::move(value).error().at(key));
    return std::move(*value);
}

}  // namespace veltrin::configuration_json
