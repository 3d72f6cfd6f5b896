#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "VeltrinRuntime/CalibrationContext.hpp"
#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/PauseContext.hpp"

namespace veltrin {

// What the runtime is doing now; the link configuration is chosen by it. Equal only when
// case and payload are equal.
class RuntimeMode {
public:
    // Role, peer, camera and calibration are being chosen.
    struct Onboarding {
        OnboardingDraft draft;
        bool operator==(const Onboarding&) const = default;
    };
    // The committed configuration is in force.
    struct Measuring {
        ActiveConfig config;
        bool operator==(const Measuring&) const = default;
    };
    struct Calibrating {
        CalibrationContext context;
        bool operator==(const Calibrating&) const = default;
    };
    struct Paused {
        PauseContext context;
        bool operator==(const Paused&) const = default;
    };
    // Shutdown has begun; nothing new starts.
    struct Stopping {
        bool operator==(const Stopping&) const = default;
    };
    enum class Case : std::uint8_t { onboarding, measuring, calibrating, paused, stopping };

    static RuntimeMode onboarding(OnboardingDraft draft) { return {Onboarding{std::move(draft)}}; }
    static RuntimeMode measuring(ActiveConfig config) { return {Measuring{std::move(config)}}; }
    static RuntimeMode calibrating(CalibrationContext context) { return {Calibrating{std::move(context)}}; }
    static RuntimeMode paused(PauseContext context) { return {Paused{context}}; }
    static RuntimeMode stopping() { return {Stopping{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    // The onboarding draft the mode carries: onboarding, or calibrating for a draft.
    const OnboardingDraft* onboardingDraft() const;

    bool operator==(const RuntimeMode&) const = default;

    std::variant<Onboarding, Measuring, Calibrating, Paused, Stopping> value;
};

}  // namespace veltrin
