#include "Platform/X11/X11HeldInputReleaser.hpp"

#include <variant>

#include "Platform/X11/X11InputMapping.hpp"

namespace veltrin {

X11HeldInputReleaser::X11HeldInputReleaser(std::string displayName) : poster_(std::move(displayName)) {}

bool X11HeldInputReleaser::release(const std::vector<InputControl>& controls) {
    std::lock_guard guard(lock_);
    if (!poster_.ensureConnected()) return false;
    bool queued = true;
    for (const auto& control : controls) {
        if (const auto* key = std::get_if<InputKeyCode>(&control.value)) {
            const auto code = x11_input_mapping::keyCode(*key);
            if (code && poster_.hasKey(*code)) queued = poster_.key(*code, false) && queued;
        } else {
            const auto& button = std::get<MouseButtonNumber>(control.value);
            queued = poster_.button(x11_input_mapping::button(button), false) && queued;
        }
    }
    return poster_.commit() && queued;
}

}  // namespace veltrin
