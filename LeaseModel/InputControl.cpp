#include "LeaseModel/InputControl.hpp"

#include "Toolkit/Try.hpp"

namespace veltrin {

std::expected<InputKeyCode, InputModelError> InputKeyCode::make(std::uint16_t value) {
    if (value > supportedMaximum) return std::unexpected(InputModelError::invalidKeyCode(value));
    return InputKeyCode(value);
}

std::expected<InputKeyCode, ModelJsonError> InputKeyCode::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto raw, model_json::readUInt16(value, "keyCode"));
    VELTRIN_TRY(auto code, make(raw));
    return code;
}

std::expected<MouseButtonNumber, InputModelError> MouseButtonNumber::make(std::uint8_t value) {
    if (value < supportedMinimum || value > supportedMaximum) {
        return std::unexpected(InputModelError::invalidMouseButton(value));
    }
    return MouseButtonNumber(value);
}

std::expected<MouseButtonNumber, ModelJsonError> MouseButtonNumber::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto raw, model_json::readUInt8(value, "button"));
    VELTRIN_TRY(auto number, make(raw));
    return number;
}

json::Json InputControl::toJson() const {
    if (const auto* code = std::get_if<InputKeyCode>(&value)) return json::tagged("key", code->toJson());
    return json::tagged("button", std::get<MouseButtonNumber>(value).toJson());
}

std::expected<InputControl, ModelJsonError> InputControl::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto tagged, model_json::readTaggedPayload(value));
    if (tagged.caseName == "key") {
        VELTRIN_TRY(auto code, InputKeyCode::fromJson(*tagged.payload));
        return key(code);
    }
    if (tagged.caseName == "button") {
        VELTRIN_TRY(auto number, MouseButtonNumber::fromJson(*tagged.payload));
        return button(number);
    }
    return model_json::dataError("unknown input control case \"" + tagged.caseName + "\"");
}

}  // namespace veltrin
