#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrin {

// What the application program was started to do, decided by its first command-line word.
// A tagged union kept as its case and the payloads of the two cases that have one (the
// others are always at their defaults), so equality is over case and payload.
struct LaunchRoute {
    enum class Case {
        gui,         // the windowed application; forceOnboarding forces onboarding
        cameraTest,  // the live camera test on deviceID, or on the default camera
        cameras,     // list the cameras
        metrics,     // print the gate report of the measurement journal
    };

    Case kind = Case::gui;
    bool forceOnboarding = false;            // gui only
    std::optional<std::string> deviceID;     // cameraTest only

    static LaunchRoute gui(bool forceOnboarding) { return {Case::gui, forceOnboarding, std::nullopt}; }
    static LaunchRoute cameraTest(std::optional<std::string> deviceID) {
        return {Case::cameraTest, false, std::move(deviceID)};
    }
    static LaunchRoute cameras() { return {Case::cameras, false, std::nullopt}; }
    static LaunchRoute metrics() { return {Case::metrics, false, std::nullopt}; }

    // The arguments without the program path. Only the first word decides, compared byte
    // for byte; "camera-test" also takes the second word unchanged. An unknown first
    // word gives nothing.
    static std::optional<LaunchRoute> parse(std::span<const std::string> arguments);

    std::string_view description() const;

    bool operator==(const LaunchRoute&) const = default;
};

}  // namespace veltrin
