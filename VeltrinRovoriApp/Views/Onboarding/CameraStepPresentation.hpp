#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeltrinRovoriApp/CameraChoice.hpp"
#include "VeltrinRovoriApp/OnboardingScreen.hpp"
#include "VeltrinRovoriApp/Views/Shared/EmptyStateView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"

namespace veltrin {

// Which camera the step selects after the list or the saved camera changed.
struct CameraSelectionResolver {
    CameraSelectionResolver() = delete;
    // The saved camera when listed, else the current pick when listed, else the first camera,
    // else the empty string. Identifiers compare as exact strings.
    static std::string resolve(const std::string& current, const std::optional<std::string>& authoritative,
                               const std::vector<CameraChoice>& choices);
};

// What the camera step shows for one reading of the model and its own selection.
struct CameraStepPresentation {
    static constexpr const char* eyebrow = "Cámara";
    static constexpr const char* title = "Elige la cámara que te ve de frente";
    static constexpr const char* message = "Puede ser la cámara integrada o una webcam.";
    static constexpr const char* settingsGuidance =
        "Comprueba que tu usuario tenga acceso a la cámara (grupo video) y vuelve a intentarlo.";

    enum class ListContent : std::uint8_t { searching, failed, savedCameraMissing, empty, picker };
    enum class StepAction : std::uint8_t { none, continueWithCamera, waitingForSamples, useCamera };

    StatusRow permissionRow;
    StatusRow samplesRow;
    // The guidance line and "Reintentar acceso a Cámara": only for denied or restricted access.
    bool showsSettingsBlock = false;

    ListContent list = ListContent::searching;
    // The searching row, or the saved camera that is not listed.
    std::optional<StatusRow> listRow;
    std::optional<EmptyStateView> emptyState;
    std::optional<std::string> failureMessage;
    std::vector<CameraChoice> choices;
    bool showsRetryButton = false;

    StepAction action = StepAction::none;
    std::optional<StatusRow> waitingRow;
    bool useCameraEnabled = false;
    // Every button that starts an intent.
    bool intentButtonsEnabled = true;

    // The list a selection synchronises with: the loaded choices, or none in any other state.
    static std::vector<CameraChoice> listedChoices(const CameraChoicesLoadState& state);
    static CameraStepPresentation of(const std::optional<RuntimeSnapshot>& snapshot,
                                     const std::optional<OnboardingDraft>& draft,
                                     const CameraChoicesLoadState& choicesState, bool isBusy,
                                     const std::string& selectedCameraID);
};

}  // namespace veltrin
