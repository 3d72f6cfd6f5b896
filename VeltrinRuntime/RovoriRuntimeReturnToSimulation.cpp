// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <utility>

#include "Toolkit/DetachedTaskPool.hpp"

namespace veltrin {

namespace {

// The configuration a measuring mode carries; none in any other mode.
std::optional<ActiveConfig> rovoriRuntimeMeasuredConfiguration(const RuntimeMode& mode) {
    if (const auto* measuring = std::get_if<RuntimeMode::Measuring>(&mode.value)) return measuring->config;
    return std::nullopt;
}

}  // namespace

// Leaves control mode for measuring only: input goes back to the host and settles within
// `timeoutMs`, the host cursor must no longer be parked, and the active configuration is
// stored with input mode rovori and adopted. Meanwhile input control counts as disabled
// (`inputDowngradeInFlight`); a failure after the close leaves it so, and shows its error,
// until a later call succeeds or another control configuration is adopted.
asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntimeCore::returnToSimulation(double timeoutMs) {
    if (mode_.kind() == RuntimeMode::Case::stopping || configurationMutationInFlight || !activeConfig ||
        activeConfig->inputMode == InputMode::rovori) {
        if (activeConfig && activeConfig->inputMode == InputMode::rovori) {
            // Already in simulation: whatever an earlier failed return left is over.
            if (!configurationMutationInFlight && failedInputDowngrade) {
                clearFailedInputDowngrade();
                publishSnapshot();
            }
            co_return std::expected<void, ManualInputControlError>{};
        }
        co_return std::unexpected(ManualInputControlError::configurationChanged);
    }
    const bool measuringActive = rovoriRuntimeMeasuredConfiguration(mode_) == activeConfig;
    if (!measuringActive && mode_.kind() != RuntimeMode::Case::paused) {
        co_return std::unexpected(ManualInputControlError::configurationChanged);
    }
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    const ActiveConfig starting = *activeConfig;

    configurationMutationInFlight = true;
    inputDowngradeInFlight = true;
    closeInputControlPlane(SafetyReason::userRequest, "back to simulation");

    // Every failure from here on keeps input control disabled, and says why.
    failedInputDowngrade.reset();
    failedInputDowngradeFrom.reset();
    const auto fail = [this, &starting](ManualInputControlError error) {
        failedInputDowngrade = error;
        failedInputDowngradeFrom = starting;
        publishSnapshot();
        configurationMutationInFlight = false;
        return std::unexpected(error);
    };

    if (inputClosing) {
        const DeadlineOutcome settled = co_await waitForInputSettlement(timeoutMs);
        if (settled == DeadlineOutcome::timedOut || inputClosing) {
            co_return fail(ManualInputControlError::settlementTimedOut);
        }
    }
    if (cursorCoordinator && cursorCoordinator->snapshot().ownershipToken) {
        co_return fail(ManualInputControlError::cursorRestorationFailed);
    }

    const std::shared_ptr<RuntimeConfigurationManaging> manager = configurationManager;
    const auto persistStarting = [&manager, &starting] { return manager->persistRovoriInputMode(starting); };
    RuntimeConfigurationManaging::Result<ActiveConfig> persisted = co_await runDetached(persistStarting);
    if (!persisted) {
        const auto load = [&manager] { return manager->loadActiveConfiguration(); };
        RuntimeConfigurationManaging::Result<std::optional<ActiveConfig>> stored = co_await runDetached(load);
        if (!stored || !*stored || !differsOnlyByAuthenticatedPin(starting, **stored)) {
            co_return fail(ManualInputControlError::configurationChanged);
        }
        const ActiveConfig reconciled = std::move(**stored);
        const auto persistStored = [&manager, &reconciled] { return manager->persistRovoriInputMode(reconciled); };
        persisted = co_await runDetached(persistStored);
        if (!persisted) co_return fail(ManualInputControlError::configurationChanged);
    }
    const ActiveConfig durable = std::move(*persisted);

    if (mode_.kind() == RuntimeMode::Case::stopping) co_return fail(ManualInputControlError::configurationChanged);
    if (activeConfig != starting && activeConfig != durable) {
        co_return fail(ManualInputControlError::configurationChanged);
    }
    const std::optional<ActiveConfig> measured = rovoriRuntimeMeasuredConfiguration(mode_);
    if (measured && (*measured == starting || *measured == durable)) {
        applyActiveConfiguration(durable);
        mode_ = RuntimeMode::measuring(durable);
    } else if (mode_.kind() == RuntimeMode::Case::paused) {
        applyActiveConfiguration(durable);
    } else {
        co_return fail(ManualInputControlError::configurationChanged);
    }
    inputDowngradeInFlight = false;
    failedInputDowngrade.reset();
    failedInputDowngradeFrom.reset();
    publishSnapshot();
    configurationMutationInFlight = false;
    co_return std::expected<void, ManualInputControlError>{};
}

}  // namespace veltrin
