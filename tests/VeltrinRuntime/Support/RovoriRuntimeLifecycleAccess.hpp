#pragma once

// What the lifecycle, control-preparation and setup-flow tests read and set inside the
// runtime: its fields by reference, and its private operations as awaitables or calls.

#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

namespace veltrin {

struct RovoriRuntimeLifecycleTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeLifecycleTag> {
    using R = RovoriRuntimeCore;

    // Fields.
    static RuntimeMode& mode(R& r) { return r.mode_; }
    static RuntimeRole& role(R& r) { return r.role; }
    static std::optional<ActiveConfig>& activeConfig(R& r) { return r.activeConfig; }
    static bool& started(R& r) { return r.started; }
    static bool hasClassifier(const R& r) { return r.classifier.has_value(); }
    static std::shared_ptr<RuntimeConfigurationManaging>& configurationManager(R& r) {
        return r.configurationManager;
    }
    static std::shared_ptr<JournalWriting>& journal(R& r) { return r.journal; }
    static const MeasurementJournalReport& journalReport(const R& r) { return r.journalReport; }
    static bool appendJournal(R& r, const JournalEntry& entry) { return r.appendJournal(entry); }
    static bool& journalHalted(R& r) { return r.journalHalted; }
    static bool& journalClosureTimedOut(R& r) { return r.journalClosureTimedOut; }
    static bool& measurementActivationPending(R& r) { return r.measurementActivationPending; }
    static bool& measurementSessionOpen(R& r) { return r.measurementSessionOpen; }
    static std::optional<std::string>& lastSwitchDecisionID(R& r) { return r.lastSwitchDecisionID; }
    static std::uint64_t& journalLoadGeneration(R& r) { return r.journalLoadGeneration; }
    static std::optional<RuntimeError>& lastError(R& r) { return r.lastError; }
    static bool& activeTopologyInvalidated(R& r) { return r.activeCalibrationDisplayTopologyInvalidated; }
    static bool& draftTopologyInvalidated(R& r) { return r.draftCalibrationDisplayTopologyInvalidated; }
    static std::uint64_t& topologyGeneration(R& r) { return r.calibrationDisplayTopologyGeneration; }
    static RemoteReportState& remote(R& r) { return r.remote; }
    static EvidenceClock& evidenceClock(R& r) { return r.evidenceClock; }
    static const Arbiter& arbiter(const R& r) { return r.arbiter; }
    static std::optional<Owner>& rovoriOwner(R& r) { return r.rovoriOwner; }
    static bool& selfLocked(R& r) { return r.selfLocked; }
    static AutomaticInputControlState& automaticState(R& r) { return r.automaticInputControlState; }
    static LocalNetworkStatus& localNetworkStatus(R& r) { return r.localNetworkStatus; }
    static RoleInputPermissionState& permissionState(R& r) { return r.inputPermissionState; }
    static std::uint64_t& permissionCheckGeneration(R& r) { return r.inputPermissionCheckGeneration; }
    static InputControlPreparationState& preparationState(R& r) { return r.controlPreparationState; }
    static bool& mutationInFlight(R& r) { return r.configurationMutationInFlight; }
    static bool& inputClosing(R& r) { return r.inputClosing; }
    static std::size_t settlementWaiterCount(const R& r) { return r.inputSettlementWaiters.size(); }
    static std::shared_ptr<CalibrationSessionRunning>& calibrationSession(R& r) { return r.calibrationSession; }
    static std::optional<CalibrationSession::Progress>& calibrationProgress(R& r) { return r.calibrationProgress; }
    static std::uint64_t& calibrationGeneration(R& r) { return r.calibrationGeneration; }

    // The settlement as the input session's reset to the host ends it: nothing closes any
    // more, and every waiter resumes in the order it was added.
    static void settleInput(R& r) {
        r.inputClosing = false;
        std::vector<std::function<void()>> waiters;
        waiters.swap(r.inputSettlementWaiters);
        for (auto& waiter : waiters) waiter();
    }

    static std::shared_ptr<PoseCameraSource>& camera(R& r) { return r.camera; }
    static bool inputSuspended(const R& r) { return r.inputSuspended; }

    // Operations.
    static void handleJournalFailure(R& r, const std::string& message) { r.handleJournalFailure(message); }
    static asio::awaitable<bool> enterMeasuringResets(R& r) { return r.enterMeasuringResets(); }
    static void establishFreshResumeBoundary(R& r, double nowMs) { r.establishFreshResumeBoundary(nowMs); }
    static asio::awaitable<DeadlineOutcome> waitForInputSettlement(R& r, double timeoutMs) {
        return r.waitForInputSettlement(timeoutMs);
    }
    static asio::awaitable<void> waitUntilInputSettled(R& r) { return r.waitUntilInputSettled(); }
    static void fenceCalibrationSession(R& r) { r.fenceCalibrationSession(); }
    static asio::awaitable<ActiveConfig> invalidateActiveCalibrationDurably(R& r, ActiveConfig config) {
        return r.invalidateActiveCalibrationDurably(std::move(config));
    }
    static bool sameLineage(const ActiveConfig& a, const ActiveConfig& b) {
        return R::sameActiveConfigurationLineage(a, b);
    }
    static bool canRebase(const ActiveConfig& from, const ActiveConfig& onto) {
        return R::canRebaseCalibrationInvalidation(from, onto);
    }
    static bool fullyGranted(const RoleInputPermissionState& state, RuntimeRole role) {
        return R::inputPermissionsFullyGranted(state, role);
    }
};

}  // namespace veltrin
