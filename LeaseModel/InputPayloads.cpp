#include "LeaseModel/InputPayloads.hpp"

#include "Toolkit/Hashing.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin {

std::expected<json::Json, InputModelError> KeyInput::toJson() const {
    VELTRIN_TRY(auto flagsJson, flags.toJson());
    return json::Json{{"flags", flagsJson}, {"isAutorepeat", isAutorepeat}, {"keyCode", keyCode.toJson()}};
}

std::expected<KeyInput, ModelJsonError> KeyInput::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto keyCode, model_json::readField(value, "keyCode", InputKeyCode::fromJson));
    VELTRIN_TRY(auto flags, model_json::readField(value, "flags", InputFlags::fromJson));
    VELTRIN_TRY(auto isAutorepeat,
                model_json::fieldBool(value, "isAutorepeat"));
    return KeyInput{keyCode, flags, isAutorepeat};
}

std::expected<json::Json, InputModelError> FlagsChangedInput::toJson() const {
    VELTRIN_TRY(auto flagsJson, flags.toJson());
    return json::Json{{"flags", flagsJson}, {"isDown", isDown}, {"keyCode", keyCode.toJson()}};
}

std::expected<FlagsChangedInput, ModelJsonError> FlagsChangedInput::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto keyCode, model_json::readField(value, "keyCode", InputKeyCode::fromJson));
    VELTRIN_TRY(auto flags, model_json::readField(value, "flags", InputFlags::fromJson));
    VELTRIN_TRY(auto isDown,
                model_json::fieldBool(value, "isDown"));
    return FlagsChangedInput{keyCode, flags, isDown};
}

std::expected<MouseButtonInput, InputModelError> MouseButtonInput::make(MouseButtonNumber button, std::uint8_t clickCount,
                                                                        InputFlags flags) {
    if (clickCount == 0) return std::unexpected(InputModelError::invalidClickCount(0));
    return MouseButtonInput(button, clickCount, flags);
}

std::expected<json::Json, InputModelError> MouseButtonInput::toJson() const {
    VELTRIN_TRY(auto flagsJson, flags_.toJson());
    return json::Json{{"button", button_.toJson()}, {"clickCount", clickCount_}, {"flags", flagsJson}};
}

std::expected<MouseButtonInput, ModelJsonError> MouseButtonInput::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto button, model_json::readField(value, "button", MouseButtonNumber::fromJson));
    VELTRIN_TRY(auto clickCount, model_json::fieldUInt8(value, "clickCount"));
    VELTRIN_TRY(auto flags, model_json::readField(value, "flags", InputFlags::fromJson));
    VELTRIN_TRY(auto input, make(button, clickCount, flags));
    return input;
}

template <>
std::optional<PointerDeltaKind> enumFromRaw<PointerDeltaKind>(std::uint8_t raw) {
    if (raw == 1 || raw == 2) return static_cast<PointerDeltaKind>(raw);
    return std::nullopt;
}

std::expected<PointerDelta, InputModelError> PointerDelta::make(std::int64_t dx, std::int64_t dy, PointerDeltaKind kind) {
    const std::uint64_t limit = kind == PointerDeltaKind::accumulated ? accumulatedComponentLimit : componentLimit;
    if (componentMagnitude(dx) > limit || componentMagnitude(dy) > limit) {
        return std::unexpected(InputModelError::invalidDelta());
    }
    return PointerDelta(dx, dy, kind);
}

json::Json PointerDelta::toJson() const {
    return json::Json{{"dx", dx_}, {"dy", dy_}, {"kind", rawValue(kind_)}};
}

std::expected<PointerDelta, ModelJsonError> PointerDelta::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto dx, model_json::fieldInt64(value, "dx"));
    VELTRIN_TRY(auto dy, model_json::fieldInt64(value, "dy"));
    VELTRIN_TRY(auto kind, model_json::fieldEnum<PointerDeltaKind>(value, "kind"));
    VELTRIN_TRY(auto delta, make(dx, dy, kind));
    return delta;
}

std::expected<json::Json, InputModelError> PointerInput::toJson() const {
    VELTRIN_TRY(auto flagsJson, flags.toJson());
    return json::Json{{"delta", delta.toJson()}, {"flags", flagsJson}};
}

std::expected<PointerInput, ModelJsonError> PointerInput::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto delta, model_json::readField(value, "delta", PointerDelta::fromJson));
    VELTRIN_TRY(auto flags, model_json::readField(value, "flags", InputFlags::fromJson));
    return PointerInput{delta, flags};
}

}  // namespace veltrin

std::size_t std::hash<veltrin::KeyInput>::operator()(const veltrin::KeyInput& v) const noexcept {
    return veltrin::hashValues(v.keyCode, v.flags, v.isAutorepeat);
}
std::size_t std::hash<veltrin::FlagsChangedInput>::operator()(const veltrin::FlagsChangedInput& v) const noexcept {
    return veltrin::hashValues(v.keyCode, v.flags, v.isDown);
}
std::size_t std::hash<veltrin::MouseButtonInput>::operator()(const veltrin::MouseButtonInput& v) const noexcept {
    return veltrin::hashValues(v.button(), v.clickCount(), v.flags());
}
std::size_t std::hash<veltrin::PointerDelta>::operator()(const veltrin::PointerDelta& v) const noexcept {
    return veltrin::hashValues(v.dx(), v.dy(), v.kind());
}
std::size_t std::hash<veltrin::PointerInput>::operator()(const veltrin::PointerInput& v) const noexcept {
    return veltrin::hashValues(v.delta, v.flags);
}
