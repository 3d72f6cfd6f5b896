#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"

namespace veltrin {

// The configuration a calibration belongs to: the onboarding draft, whose calibration it
// fills in, or the committed configuration it measures again.
class CalibrationContext {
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

    static CalibrationContext draft(OnboardingDraft draft) { return {Draft{std::move(draft)}}; }
    static CalibrationContext active(ActiveConfig config) { return {Active{std::move(config)}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const { return kind() == Case::draft ? "draft" : "active"; }

    bool operator==(const CalibrationContext&) const = default;

    std::variant<Draft, Active> value;
};

}  // namespace veltrin
