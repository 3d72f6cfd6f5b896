#pragma once

#include <optional>
#include <variant>

#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// What control mode is being prepared for: the draft whose onboarding ends in control mode,
// or the configuration in force being switched to control.
class InputControlPreparationRequest {
public:
    struct Draft {
        OnboardingDraft draft;
        bool operator==(const Draft&) const = default;
    };
    struct Active {
        ActiveConfig config;
        bool operator==(const Active&) const = default;
    };
    enum class Case : std::uint8_t { draft, active };

    std::variant<Draft, Active> value;

    static InputControlPreparationRequest draft(OnboardingDraft draft) { return {Draft{std::move(draft)}}; }
    static InputControlPreparationRequest active(ActiveConfig config) { return {Active{std::move(config)}}; }

    Case kind() const { return static_cast<Case>(value.index()); }

    // True exactly for `active` whose configuration is already in control mode.
    bool alreadyControlsInput() const;
    // The configuration's role, or the draft's, which may be absent.
    std::optional<RuntimeRole> role() const;
    // Whether the configuration the persister stored is the control-mode form of this request:
    // in control mode, and for `active` equal to the expected configuration with only the input
    // mode replaced, for `draft` committed from this draft.
    bool acceptsCommittedControl(const ActiveConfig& committed) const;

    bool operator==(const InputControlPreparationRequest&) const = default;
};

}  // namespace veltrin
