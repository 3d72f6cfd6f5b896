#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "InputInjectionIPC/InjectorIPCCodecError.hpp"
#include "Toolkit/Json.hpp"

// Field readers of the injector IPC JSON records: every failure, of the JSON shape or of an
// embedded value's own validation, is malformedPayload.
namespace veltrin::injector_ipc_json {

inline std::unexpected<InjectorIPCCodecError> malformed() {
    return std::unexpected(InjectorIPCCodecError::malformedPayload());
}

// Member `key` of an object, or malformedPayload.
inline std::expected<const json::Json*, InjectorIPCCodecError> field(const json::Json& object, std::string_view key) {
    const json::Json* m = json::member(object, key);
    if (!m) return malformed();
    return m;
}

// Member `key` read through a model type's own validating JSON reader.
template <typename T>
std::expected<T, InjectorIPCCodecError> modelField(const json::Json& object, std::string_view key) {
    auto m = field(object, key);
    if (!m) return std::unexpected(m.error());
    auto value = T::fromJson(**m);
    if (!value) return malformed();
    return *std::move(value);
}

template <typename T>
std::expected<T, InjectorIPCCodecError> unsignedField(const json::Json& object, std::string_view key) {
    auto m = field(object, key);
    if (!m) return std::unexpected(m.error());
    auto value = json::readUnsigned<T>(**m);
    if (!value) return malformed();
    return *value;
}

inline std::expected<bool, InjectorIPCCodecError> boolField(const json::Json& object, std::string_view key) {
    auto m = field(object, key);
    if (!m) return std::unexpected(m.error());
    auto value = json::readBool(**m);
    if (!value) return malformed();
    return *value;
}

// A raw-valued enumeration member, read through its construction from a raw value.
template <typename E, typename Raw>
std::expected<E, InjectorIPCCodecError> enumField(const json::Json& object, std::string_view key,
                                                  std::optional<E> (*fromRaw)(Raw)) {
    auto raw = unsignedField<Raw>(object, key);
    if (!raw) return std::unexpected(raw.error());
    auto value = fromRaw(*raw);
    if (!value) return malformed();
    return *value;
}

}  // namespace veltrin::injector_ipc_json
