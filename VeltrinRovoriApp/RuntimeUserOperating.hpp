#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string_view>

#include "GazeCore/CalibrationPlan.hpp"
#include "LeaseModel/LeaseOwner.hpp"
#include "VeltrinRuntime/CalibrationContext.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"
#include "VeltrinRuntime/ManualInputControlError.hpp"
#include "VeltrinRuntime/Permissions/CameraAuthorization.hpp"
#include "VeltrinRuntime/Permissions/PreparingControlOutcome.hpp"
#include "VeltrinRuntime/RuntimeError.hpp"
#include "VeltrinRuntime/RuntimeMode.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"

namespace veltrin {

// The runtime's state and operations the action adapters reach, with the runtime's own
// signatures and errors (`RovoriRuntimeUserOperations` over the runtime object). Everything
// runs on the main executor; `mode()` and `snapshot()` are read anew at every test.
class RuntimeUserOperating {
public:
    virtual ~RuntimeUserOperating() = default;

    virtual const RuntimeMode& mode() const = 0;
    virtual const RuntimeSnapshot& snapshot() const = 0;

    virtual asio::awaitable<std::expected<void, ManualInputControlError>> requestInputOwner(LeaseOwner owner) = 0;
    virtual asio::awaitable<std::expected<void, ManualInputControlError>> setAutomaticInputControlEnabled(
        bool enabled) = 0;
    virtual asio::awaitable<void> triggerInputPanic() = 0;
    virtual asio::awaitable<std::expected<void, ManualInputControlError>> rearmInputAfterPanic() = 0;
    virtual asio::awaitable<std::expected<void, ManualInputControlError>> updatePanicShortcut(
        PanicShortcutPreference preference) = 0;
    virtual asio::awaitable<void> pause() = 0;
    virtual asio::awaitable<void> resume() = 0;
    virtual asio::awaitable<std::expected<void, RuntimeError>> markLastDecisionFalse() = 0;
    virtual asio::awaitable<void> beginOnboarding() = 0;
    virtual asio::awaitable<void> cancelOnboarding() = 0;
    virtual asio::awaitable<void> forgetThisComputer(double timeoutMs) = 0;
    virtual asio::awaitable<void> continueLocalNetworkSetup() = 0;
    virtual asio::awaitable<CameraAuthorizationDecision> requestCameraAccessAndStart() = 0;

    // A refused start changes nothing; callers look at `mode()` afterwards.
    virtual asio::awaitable<void> beginCalibration(CalibrationContext context, std::optional<CalibrationPlan> plan) = 0;
    virtual asio::awaitable<std::expected<void, RuntimeError>> beginActiveCalibration(
        std::optional<CalibrationPlan> plan) = 0;
    virtual bool confirmCalibrationTarget(std::string_view id) = 0;
    virtual asio::awaitable<void> cancelCalibration() = 0;

    virtual asio::awaitable<PreparingControlOutcome> prepareInputControl(OnboardingDraft expectedDraft) = 0;
};

}  // namespace veltrin
