#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Toolkit/Json.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCodingError.hpp"

namespace veltrin {

// An identifier that configuration records refer to, held as the canonical lower-case
// text of a UUID (36 characters, 8-4-4-4-12), so two identifiers of one UUID are equal as
// text and the text can be embedded in other names unchanged. Every way of making one
// canonicalises. `Tag` keeps the kinds of identifier apart and names the type in the
// decoding error ("<typeName> no es un UUID válido: <text read>"). JSON: a bare string.
template <typename Tag>
class ConfigurationIdentifier {
public:
    explicit ConfigurationIdentifier(const UuidBytes& uuid) : value_(formatUuid(uuid)) {}

    // The hyphenated 36-character form, hexadecimal digits in either case; nothing else
    // (no braces, no missing hyphens, no white space).
    static std::optional<ConfigurationIdentifier> fromUuidString(std::string_view text) {
        auto canonical = canonicalUuid(text);
        if (!canonical) return std::nullopt;
        return ConfigurationIdentifier(std::move(*canonical));
    }

    // A fresh random (version 4) UUID.
    static ConfigurationIdentifier random() {
        auto bytes = parseUuid(makeLowercaseUuid());
        return ConfigurationIdentifier(bytes.value_or(UuidBytes{}));
    }

    const std::string& value() const { return value_; }
    const std::string& description() const { return value_; }

    json::Json toJson() const { return json::Json(value_); }

    // A string (else typeMismatch) holding a UUID (else dataCorrupted with the type's text).
    static std::expected<ConfigurationIdentifier, ConfigurationCodingError> fromJson(const json::Json& value) {
        auto text = json::readString(value);
        if (!text) return std::unexpected(ConfigurationCodingError::typeMismatch());
        auto identifier = fromUuidString(*text);
        if (!identifier) {
            return std::unexpected(
                ConfigurationCodingError::dataCorrupted({}, std::string(Tag::typeName) + " no es un UUID válido: " + *text));
        }
        return std::move(*identifier);
    }

    bool operator==(const ConfigurationIdentifier&) const = default;

private:
    explicit ConfigurationIdentifier(std::string canonical) : value_(std::move(canonical)) {}

    std::string value_;
};

}  // namespace veltrin

template <typename Tag>
struct std::hash<veltrin::ConfigurationIdentifier<Tag>> {
    std::size_t operator()(const veltrin::ConfigurationIdentifier<Tag>& id) const noexcept {
        return std::hash<std::string>{}(id.value());
    }
};
