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

    // The settings locations the destinations name (kept as data: nothing here opens them).
    static constexpr std::string_view cameraURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera";
    static constexpr std::string_view localNetworkURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";
    static constexpr std::string_view accessibilityURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    static constexpr std::string_view loginItemsURL =
        "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

    // Main thread. Whether the location was opened.
    std::function<bool(std::string_view url)> openURL = [](std::string_view) { return false; };
    // Main thread. Whether the helper's start-up settings were opened.
    std::function<bool()> openLoginItems = [] { return false; };

    // `opened` is the answer of the last action tried; `loginItems` tries its own action
    // first and the location only when that answers false.
    OpenOutcome open(Destination destination) const;

    static std::string instruction(Destination destination);
};

}  // namespace veltrin
