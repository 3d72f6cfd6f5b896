#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/Permissions/LiveInputControlPreparationProvider.hpp"

#include <chrono>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "LeaseModel/ContinuousTimeSource.hpp"

namespace veltrin {

namespace {

asio::awaitable<void> sleepBeforeEvidenceRetry() {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::nanoseconds(LiveInputControlPreparationProvider::defaultRetryWaitNanoseconds));
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

InputCapabilityStatus satelliteHelperGate(const SatelliteInputPermissionState& st) {
    if (st.helperRegistration.isGranted() && st.helperPostEvent.isGranted()) return InputCapabilityStatus::granted();
    const InputCapabilityStatus first = st.helperRegistration.isGranted() ? st.helperPostEvent : st.helperRegistration;
    if (first == InputCapabilityStatus::pending()) return InputCapabilityStatus::error(InputPermissionIssue::helperUnavailable);
    return first;
}

InputCapabilityStatus satelliteSelfTestGate(const SatelliteInputPermissionState& st) {
    if (st.hasFreshSelfTest()) return InputCapabilityStatus::granted();
    if (st.selfTest.isGranted() || st.selfTest == InputCapabilityStatus::pending()) {
        return InputCapabilityStatus::error(InputPermissionIssue::selfTestFailed);
    }
    return st.selfTest;
}

}  // namespace

LiveInputControlPreparationProvider::LiveInputControlPreparationProvider(
    std::shared_ptr<HostPostEventAccessProviding> hostPostEvent,
    std::shared_ptr<HostCaptureSuppressionProviding> hostCapture,
    std::shared_ptr<SatelliteInputPermissionProviding> satellite,
    std::shared_ptr<InputControlPreparationEvidenceStore> evidence, Clock clock, int maximumEvidenceRetryCount,
    Wait waitBeforeEvidenceRetry)
    : hostPostEvent_(std::move(hostPostEvent)),
      hostCapture_(std::move(hostCapture)),
      satellite_(std::move(satellite)),
      evidence_(std::move(evidence)),
      clock_(clock ? std::move(clock) : Clock([] { return MachContinuousTimeSource().now(); })),
      maximumEvidenceRetryCount_(maximumEvidenceRetryCount),
      waitBeforeEvidenceRetry_(waitBeforeEvidenceRetry ? std::move(waitBeforeEvidenceRetry)
                                                       : Wait(sleepBeforeEvidenceRetry)) {}

asio::awaitable<InputControlPreparationGates> LiveInputControlPreparationProvider::evaluatePreparation(
    RuntimeRole role, bool requestAccess) {
    co_return co_await evaluatePreparationForTask(role, requestAccess, TaskCancellation{});
}

asio::awaitable<InputControlPreparationGates> LiveInputControlPreparationProvider::evaluatePreparationForTask(
    RuntimeRole role, bool requestAccess, TaskCancellation task) {
    if (role == RuntimeRole::host) co_return co_await evaluateHost(requestAccess, task);
    co_return co_await evaluateSatellite(requestAccess, task);
}

asio::awaitable<InputControlPreparationGates> LiveInputControlPreparationProvider::evaluateHost(
    bool requestAccess, TaskCancellation task) {
    const InputCapabilityStatus postEvent = co_await hostPostEvent_->checkPostEventAccess(requestAccess);
    const InputCapabilityStatus capture =
        postEvent.isGranted() ? co_await hostCapture_->checkCaptureSuppression() : postEvent;
    auto seen = evidence_->snapshot(clock_());
    if (capture.isGranted()) {
        for (int retry = 0; !seen.isComplete() && retry < maximumEvidenceRetryCount_; ++retry) {
            if (task.isCancelled()) break;
            co_await waitBeforeEvidenceRetry_();
            if (task.isCancelled()) break;
            seen = evidence_->snapshot(clock_());
        }
    }
    co_return InputControlPreparationGates{capture, seen.helper, seen.selfTest, seen.motionLane};
}

asio::awaitable<InputControlPreparationGates> LiveInputControlPreparationProvider::evaluateSatellite(
    bool requestAccess, TaskCancellation task) {
    const SatelliteInputPermissionState st = co_await satellite_->checkSatellitePermissions(requestAccess);
    const InputCapabilityStatus helper = satelliteHelperGate(st);
    const InputCapabilityStatus selfTest = satelliteSelfTestGate(st);
    auto seen = evidence_->snapshot(clock_());
    InputCapabilityStatus motionLane = seen.motionLane;
    if (helper.isGranted() && selfTest.isGranted()) {
        auto ready = [&] { return seen.sessionID.has_value() && seen.motionLane.isGranted(); };
        for (int retry = 0; !ready() && retry < maximumEvidenceRetryCount_; ++retry) {
            if (task.isCancelled()) break;
            co_await waitBeforeEvidenceRetry_();
            if (task.isCancelled()) break;
            seen = evidence_->snapshot(clock_());
        }
        motionLane = ready() ? InputCapabilityStatus::granted()
                             : InputCapabilityStatus::pending(seen.sessionID ? InputPermissionIssue::motionLaneUnavailable
                                                                             : InputPermissionIssue::peerConnectionUnavailable);
    }
    co_return InputControlPreparationGates{InputCapabilityStatus::granted(), helper, selfTest, motionLane};
}

}  // namespace veltrin
