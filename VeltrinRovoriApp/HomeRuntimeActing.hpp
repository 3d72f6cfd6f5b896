#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

#include "GazeCore/CalibrationLayout.hpp"
#include "GazeCore/CalibrationPlan.hpp"
#include "LeaseModel/LeaseOwner.hpp"
#include "VeltrinRovoriApp/AppError.hpp"
#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"

namespace veltrin {

// What the home screens ask of the runtime. Awaited on the main executor; a failure is the
// runtime's or the action's own error, in an AppError.
class HomeRuntimeActing {
public:
    using Result = std::expected<void, AppError>;

    virtual ~HomeRuntimeActing() = default;

    virtual asio::awaitable<Result> requestInputOwner(LeaseOwner owner) = 0;
    virtual asio::awaitable<Result> setAutomaticInputControlEnabled(bool enabled) = 0;
    virtual asio::awaitable<void> triggerInputPanic() = 0;
    virtual asio::awaitable<Result> rearmInputAfterPanic() = 0;
    virtual asio::awaitable<Result> updatePanicShortcut(PanicShortcutPreference preference) = 0;
    virtual asio::awaitable<void> pause() = 0;
    virtual asio::awaitable<void> resume() = 0;
    // The live display layout for a recalibration of the configuration in force.
    virtual asio::awaitable<std::expected<CalibrationLayout, AppError>> prepareActiveCalibrationLayout() = 0;
    virtual asio::awaitable<Result> beginActiveCalibration(CalibrationPlan plan) = 0;
    virtual asio::awaitable<void> cancelCalibration() = 0;
    // Whether the runtime took the confirmation.
    virtual asio::awaitable<bool> confirmCalibrationTarget(std::string id) = 0;
    virtual asio::awaitable<Result> markLastDecisionFalse() = 0;
    virtual asio::awaitable<void> beginOnboarding() = 0;
    virtual asio::awaitable<void> forgetThisComputer(double timeoutMs) = 0;
};

}  // namespace veltrin
