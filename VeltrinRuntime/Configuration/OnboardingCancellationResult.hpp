#pragma once

#include <variant>

#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"

namespace veltrin {

// Where cancelling an onboarding leaves this computer: back on its committed configuration, or,
// without one, starting over from a fresh draft.
struct OnboardingCancellationResult {
    struct Active {
        ActiveConfig config;
        bool operator==(const Active&) const = default;
    };
    struct CleanDraft {
        OnboardingDraft draft;
        bool operator==(const CleanDraft&) const = default;
    };
    std::variant<Active, CleanDraft> value;
    bool operator==(const OnboardingCancellationResult&) const = default;
};

}  // namespace veltrin
