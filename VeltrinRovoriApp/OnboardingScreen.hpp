#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "GazeCore/CalibrationLayout.hpp"
#include "VeltrinRovoriApp/CameraChoice.hpp"

namespace veltrin {

// The wizard's steps in order; the raw value orders them.
enum class OnboardingScreen : std::uint8_t {
    welcomeRole = 0,
    connection = 1,
    camera = 2,
    calibration = 3,
    validation = 4,
    ready = 5,
};
inline constexpr std::array<OnboardingScreen, 6> allOnboardingScreens{
    OnboardingScreen::welcomeRole, OnboardingScreen::connection, OnboardingScreen::camera,
    OnboardingScreen::calibration, OnboardingScreen::validation,  OnboardingScreen::ready};
// Nothing outside 0...5.
std::optional<OnboardingScreen> onboardingScreenFromRawValue(int raw);
inline int rawValue(OnboardingScreen screen) { return static_cast<int>(screen); }

// The page of the home screen.
enum class HomeRoute : std::uint8_t { overview, diagnostics, settings };

// The display layout of the calibration step.
struct CalibrationLayoutLoadState {
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Loading { bool operator==(const Loading&) const = default; };
    struct Loaded {
        CalibrationLayout layout;
        bool operator==(const Loaded&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Idle, Loading, Loaded, Failed> value;
    static CalibrationLayoutLoadState idle() { return {Idle{}}; }
    static CalibrationLayoutLoadState loading() { return {Loading{}}; }
    static CalibrationLayoutLoadState failed(std::string message) { return {Failed{std::move(message)}}; }
    bool operator==(const CalibrationLayoutLoadState&) const = default;
};

// The camera list of the camera step.
struct CameraChoicesLoadState {
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Loading { bool operator==(const Loading&) const = default; };
    struct Loaded {
        std::vector<CameraChoice> choices;
        bool operator==(const Loaded&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Idle, Loading, Loaded, Failed> value;
    static CameraChoicesLoadState idle() { return {Idle{}}; }
    static CameraChoicesLoadState loading() { return {Loading{}}; }
    static CameraChoicesLoadState failed(std::string message) { return {Failed{std::move(message)}}; }
    bool operator==(const CameraChoicesLoadState&) const = default;
};

}  // namespace veltrin
