#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace veltrin {

// Sends the user to where a permission or a service is switched on. The desktop has no
// settings pane for any of these, so the production actions open nothing and answer false;
// the instruction always says where to go by hand, and the calling view decides whether to
// show it.
struct SystemSettingsOpener {
    enum class Destination : std::uint8_t { camera, localNetwork, accessibility, injectorAccessibility, loginItems };

    struct OpenOutcome {
        bool opened = false;
        std::string instruction;
        bool operator==(const OpenOutcome&) const = default;
    };

    // Main thread. Whether the helper's start-up settings were opened.
    std::function<bool()> openLoginItems = [] { return false; };

    // `opened` is the answer of `openLoginItems` for `loginItems`; the other destinations have
    // no settings location on this desktop and answer false.
    OpenOutcome open(Destination destination) const;

    static std::string instruction(Destination destination);
};

}  // namespace veltrin
