#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VeltrinRovoriApp/OnboardingScreen.hpp"
#include "VeltrinRovoriApp/Views/Shared/CalibrationProgressBlock.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"

namespace veltrin {

// What the calibration step shows for one reading of the model and its own state.
struct CalibrationStepPresentation {
    static constexpr const char* eyebrow = "Calibración";

    enum class Content : std::uint8_t { idle, completed, progress };
    enum class IdleContent : std::uint8_t { detecting, failed, editing, empty };

    Content content = Content::idle;
    std::string title;
    std::string message;

    IdleContent idle = IdleContent::detecting;
    std::optional<StatusRow> detectingRow;
    std::optional<std::string> failureMessage;
    std::optional<CalibrationProgressBlock> progress;
    bool buttonsEnabled = true;

    // A draft whose calibration is present and not marked for a restart.
    static bool calibrationAlreadyComplete(const std::optional<OnboardingDraft>& draft);
    static CalibrationStepPresentation of(const std::optional<RuntimeSnapshot>& snapshot,
                                          const std::optional<OnboardingDraft>& draft,
                                          const CalibrationLayoutLoadState& layoutState, bool hasWorkingLayout,
                                          bool wantsRecalibration, bool isBusy);
};

}  // namespace veltrin
