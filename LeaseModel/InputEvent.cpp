#include "LeaseModel/InputEvent.hpp"

#include <array>

#include "Toolkit/Hashing.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin {

namespace {

constexpr std::array<std::string_view, std::variant_size_v<InputEvent::Value>> caseNames{
    "keyDown", "keyUp", "flagsChanged", "mouseMoved", "mouseButtonDown", "mouseButtonUp", "scrollDelta",
    "scrollBoundary", "pointerBarrier",
};

template <typename Case, typename Payload>
std::expected<InputEvent, ModelJsonError> readCase(const json::Json& payload) {
    VELTRIN_TRY(auto value, Payload::fromJson(payload));
    return InputEvent{Case{value}};
}

}  // namespace

std::string_view InputEvent::description() const { return caseNames[value.index()]; }

const ScrollInput* InputEvent::scroll() const {
    if (const auto* d = std::get_if<ScrollDelta>(&value)) return &d->payload;
    if (const auto* b = std::get_if<ScrollBoundary>(&value)) return &b->payload;
    return nullptr;
}

std::expected<void, InputModelError> InputEvent::validateSemantics() const {
    if (const auto* d = std::get_if<ScrollDelta>(&value); d && !d->payload.isValidCoalescibleDelta()) {
        return std::unexpected(InputModelError::invalidScrollSemantics());
    }
    if (const auto* b = std::get_if<ScrollBoundary>(&value); b && !b->payload.isValidBoundary()) {
        return std::unexpected(InputModelError::invalidScrollSemantics());
    }
    return {};
}

bool InputEvent::changesReliableState() const {
    switch (kind()) {
        case Case::keyDown: case Case::keyUp: case Case::flagsChanged: case Case::mouseButtonDown:
        case Case::mouseButtonUp: case Case::scrollBoundary:
            return true;
        case Case::mouseMoved: case Case::scrollDelta: case Case::pointerBarrier:
            return false;
    }
    return false;
}

bool InputEvent::isReliableLaneEvent() const {
    return changesReliableState() || kind() == Case::pointerBarrier;
}

bool InputEvent::isReliableBatchEvent() const {
    return changesReliableState() && kind() != Case::scrollBoundary;
}

std::optional<InputEvent::ControlTransition> InputEvent::controlTransition() const {
    return std::visit(
        [](const auto& c) -> std::optional<ControlTransition> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, KeyDown>) return ControlTransition{InputControl::key(c.payload.keyCode), true};
            if constexpr (std::is_same_v<T, KeyUp>) return ControlTransition{InputControl::key(c.payload.keyCode), false};
            if constexpr (std::is_same_v<T, FlagsChanged>) {
                return ControlTransition{InputControl::key(c.payload.keyCode), c.payload.isDown};
            }
            if constexpr (std::is_same_v<T, MouseButtonDown>) {
                return ControlTransition{InputControl::button(c.payload.button()), true};
            }
            if constexpr (std::is_same_v<T, MouseButtonUp>) {
                return ControlTransition{InputControl::button(c.payload.button()), false};
            }
            return std::nullopt;
        },
        value);
}

std::expected<json::Json, InputModelError> InputEvent::toJson() const {
    VELTRIN_TRY(auto payload, std::visit([](const auto& c) { return c.payload.toJson(); }, value));
    return json::tagged(description(), std::move(payload));
}

std::expected<InputEvent, ModelJsonError> InputEvent::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto tagged, model_json::readTaggedPayload(value));
    const json::Json& p = *tagged.payload;
    const std::string& name = tagged.caseName;
    if (name == "keyDown") return readCase<KeyDown, KeyInput>(p);
    if (name == "keyUp") return readCase<KeyUp, KeyInput>(p);
    if (name == "flagsChanged") return readCase<FlagsChanged, FlagsChangedInput>(p);
    if (name == "mouseMoved") return readCase<MouseMoved, PointerInput>(p);
    if (name == "mouseButtonDown") return readCase<MouseButtonDown, MouseButtonInput>(p);
    if (name == "mouseButtonUp") return readCase<MouseButtonUp, MouseButtonInput>(p);
    if (name == "scrollDelta") return readCase<ScrollDelta, ScrollInput>(p);
    if (name == "scrollBoundary") return readCase<ScrollBoundary, ScrollInput>(p);
    if (name == "pointerBarrier") return readCase<PointerBarrier, PointerInput>(p);
    return model_json::dataError("unknown input event case \"" + name + "\"");
}

}  // namespace veltrin

std::size_t std::hash<veltrin::InputEvent>::operator()(const veltrin::InputEvent& e) const noexcept {
    std::size_t seed = std::hash<std::size_t>{}(e.value.index());
    std::visit([&seed](const auto& c) { veltrin::hashCombine(seed, c.payload); }, e.value);
    return seed;
}
