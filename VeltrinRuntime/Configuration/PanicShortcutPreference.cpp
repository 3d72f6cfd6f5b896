#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"

#include "Toolkit/Hashing.hpp"

namespace veltrin {

namespace {

constexpr std::string_view keyCodeKey = "keyCode";
constexpr std::string_view modifiersKey = "modifiers";

std::unexpected<PanicShortcutCodingError> failure(PanicShortcutCodingError::Kind kind, std::string_view key,
                                                  std::string_view text = {}) {
    return std::unexpected(PanicShortcutCodingError{kind, key, text});
}

std::expected<PanicShortcutModifiers, PanicShortcutCodingError> readModifiers(const json::Json& value,
                                                                              std::string_view key) {
    const auto raw = json::readUnsigned<std::uint8_t>(value);
    if (!raw) return failure(PanicShortcutCodingError::Kind::typeMismatch, key);
    const PanicShortcutModifiers modifiers{*raw};
    if (!modifiers.isValid()) {
        return failure(PanicShortcutCodingError::Kind::dataCorrupted, key,
                       PanicShortcutPreference::unsupportedModifierBitsText);
    }
    return modifiers;
}

}  // namespace

std::string_view PanicShortcutCodingError::description() const {
    switch (kind) {
        case Kind::invalidValue:
        case Kind::dataCorrupted: return text;
        case Kind::keyNotFound: return "keyNotFound";
        case Kind::typeMismatch: return "typeMismatch";
    }
    return "typeMismatch";
}

bool PanicShortcutPreference::isValid() const {
    const std::uint8_t raw = modifiers.rawValue;
    return keyCode <= supportedKeyCodeMaximum && modifiers.isValid() && (raw & (raw - 1)) != 0;
}

std::expected<json::Json, PanicShortcutCodingError> PanicShortcutPreference::toJson() const {
    if (!isValid()) return failure(PanicShortcutCodingError::Kind::invalidValue, {}, invalidShortcutText);
    json::Json object = json::Json::object();
    object["keyCode"] = keyCode;
    object["modifiers"] = modifiers.rawValue;
    return object;
}

std::expected<PanicShortcutPreference, PanicShortcutCodingError> PanicShortcutPreference::fromJson(
    const json::Json& value) {
    if (!value.is_object()) return failure(PanicShortcutCodingError::Kind::typeMismatch, {});
    const json::Json* keyMember = json::member(value, keyCodeKey);
    if (!keyMember) return failure(PanicShortcutCodingError::Kind::keyNotFound, keyCodeKey);
    const auto key = json::readUnsigned<std::uint16_t>(*keyMember);
    if (!key) return failure(PanicShortcutCodingError::Kind::typeMismatch, keyCodeKey);

    const json::Json* modifiersMember = json::member(value, modifiersKey);
    if (!modifiersMember) return failure(PanicShortcutCodingError::Kind::keyNotFound, modifiersKey);
    const auto modifiers = readModifiers(*modifiersMember, modifiersKey);
    if (!modifiers) return std::unexpected(modifiers.error());

    const PanicShortcutPreference preference{*key, *modifiers};
    if (!preference.isValid()) {
        return failure(PanicShortcutCodingError::Kind::dataCorrupted, keyCodeKey, unsupportedShortcutText);
    }
    return preference;
}

namespace panic_shortcut_modifiers {

std::expected<json::Json, PanicShortcutCodingError> toJson(PanicShortcutModifiers modifiers) {
    if (!modifiers.isValid()) {
        return failure(PanicShortcutCodingError::Kind::invalidValue, {},
                       PanicShortcutPreference::unsupportedModifierBitsText);
    }
    return json::Json(modifiers.rawValue);
}

std::expected<PanicShortcutModifiers, PanicShortcutCodingError> fromJson(const json::Json& value) {
    return readModifiers(value, {});
}

}  // namespace panic_shortcut_modifiers

}  // namespace veltrin

std::size_t std::hash<veltrin::PanicShortcutPreference>::operator()(
    const veltrin::PanicShortcutPreference& p) const noexcept {
    return veltrin::hashValues(p.keyCode, p.modifiers.rawValue);
}
