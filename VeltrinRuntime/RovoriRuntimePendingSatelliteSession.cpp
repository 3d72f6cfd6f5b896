#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "Toolkit/MainExecutorAsioAdapter.hpp"

namespace veltrin {

namespace {

constexpr double rovoriRuntimePendingSatelliteTickMilliseconds = 250;
// Asking the helper again (registration, connection, self-test) no more often than this.
constexpr std::uint64_t rovoriRuntimePendingSatelliteRefreshMilliseconds = 1'000;

template <typename Pending>
bool rovoriRuntimePendingIsSatellite(const Pending& pending) {
    return pending && pending->context.localRole() == PeerRole::satellite;
}

}  // namespace

// A helper started after the application, or started again, is known only once the client
// reaches it; nothing else activates the pending session in control mode.
void RovoriRuntimeCore::schedulePendingSatelliteSessionRetry() {
    if (pendingSatelliteSessionTickToken || !deps.scheduler || !rovoriRuntimePendingIsSatellite(pendingInputSession)) {
        return;
    }
    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    pendingSatelliteSessionTickToken =
        deps.scheduler->scheduleRepeating(rovoriRuntimePendingSatelliteTickMilliseconds, [weakSelf] {
            if (auto self = weakSelf.lock()) self->pendingSatelliteSessionTick();
        });
}

void RovoriRuntimeCore::cancelPendingSatelliteSessionRetry() {
    if (pendingSatelliteSessionTickToken) pendingSatelliteSessionTickToken->cancel();
    pendingSatelliteSessionTickToken.reset();
    pendingSatelliteEvidenceOperation.reset();
}

void RovoriRuntimeCore::pendingSatelliteSessionTick() {
    if (!rovoriRuntimePendingIsSatellite(pendingInputSession) || mode_.kind() == RuntimeMode::Case::stopping) {
        cancelPendingSatelliteSessionRetry();
        return;
    }
    // Outside control mode, or while a session still closes, the pending one waits for resume,
    // preparation or the close of the link.
    if (!inputControlIsEnabled() || inputSessionLinkGeneration) return;
    const ContinuousInstant now = deps.continuousClock();
    if (makeSatelliteReadinessObservation(pendingInputSession->context, now)) {
        activatePendingInputSessionIfEligible();
        return;
    }
    if (pendingSatelliteEvidenceOperation || !deps.activeSatellitePermissionEvidence) return;
    if (deps.injectorClient && deps.injectorClient->snapshot().installedFence) return;
    if (lastPendingSatelliteRefreshAt && *lastPendingSatelliteRefreshAt <= now &&
        now.elapsedMilliseconds(*lastPendingSatelliteRefreshAt).value_or(0) <
            rovoriRuntimePendingSatelliteRefreshMilliseconds) {
        return;
    }
    lastPendingSatelliteRefreshAt = now;
    const std::uint64_t token = ++pendingSatelliteEvidenceSequence;
    pendingSatelliteEvidenceOperation = token;
    asio::co_spawn(MainExecutorAsioAdapter(mainExecutor_),
                   awaitPendingSatelliteEvidence(weak_from_this(), deps.activeSatellitePermissionEvidence, token),
                   asio::detached);
}

asio::awaitable<void> RovoriRuntimeCore::awaitPendingSatelliteEvidence(
    std::weak_ptr<RovoriRuntimeCore> weakSelf, std::shared_ptr<SatellitePreparationEvidenceProviding> provider,
    std::uint64_t token) {
    // The refresh reaches the helper (registration, connection, self-test); no session owns input now.
    SatelliteInputPermissionState refreshed = co_await provider->refreshPreparationEvidence();
    auto self = weakSelf.lock();
    if (!self || self->pendingSatelliteEvidenceOperation != token) co_return;
    self->pendingSatelliteEvidenceOperation.reset();
    if (!rovoriRuntimePendingIsSatellite(self->pendingInputSession) || self->inputSessionLinkGeneration ||
        !self->inputControlIsEnabled()) {
        co_return;
    }
    if (self->deps.injectorClient && self->deps.injectorClient->snapshot().installedFence) co_return;
    self->observeInputPermissionState(RoleInputPermissionState::satellite(refreshed));
    self->publishSnapshot();
    if (self->makeSatelliteReadinessObservation(self->pendingInputSession->context, self->deps.continuousClock())) {
        self->activatePendingInputSessionIfEligible();
    }
}

}  // namespace veltrin
