#include "VeltrinInputInjector/InjectionSelfTest.hpp"

#include <algorithm>
#include <utility>

#include "Toolkit/Precondition.hpp"

namespace veltrin {

InjectionSelfTest::InjectionSelfTest(std::shared_ptr<const ContinuousTimeSource> clock,
                                     std::shared_ptr<InjectionSelfTestExclusionGate> gate,
                                     std::shared_ptr<InjectionSelfTestBackend> backend,
                                     std::shared_ptr<InjectorNonceSource> nonceSource,
                                     std::uint64_t probeTimeoutNanoseconds)
    : clock_(std::move(clock)),
      gate_(std::move(gate)),
      backend_(std::move(backend)),
      nonceSource_(std::move(nonceSource)),
      probeTimeoutNanoseconds_(probeTimeoutNanoseconds) {
    requirePrecondition(probeTimeoutNanoseconds >= 1 &&
                            probeTimeoutNanoseconds <= InjectionSelfTestProbe::maximumTimeoutNanoseconds,
                        "InjectionSelfTest: the probe time-out must lie in 1 ns ... 1 s");
}

InjectionSelfTestResult InjectionSelfTest::answer(InjectionSelfTestResult result) {
    std::lock_guard guard(stateLock_);
    running_ = false;
    return result;
}

InjectionSelfTestResult InjectionSelfTest::run(bool requestPermissionIfNeeded) {
    {
        std::lock_guard guard(stateLock_);
        if (running_) return InjectionSelfTestResult::failed(InjectionSelfTestFailure::busy());
        running_ = true;
    }

    const auto acquired = gate_->acquireSelfTestPermit();
    if (const auto* rejection = std::get_if<InjectionSelfTestGateRejection>(&acquired)) {
        switch (*rejection) {
            case InjectionSelfTestGateRejection::activeFence:
                return answer(InjectionSelfTestResult::failed(InjectionSelfTestFailure::activeFence()));
            case InjectionSelfTestGateRejection::heldInput:
                return answer(InjectionSelfTestResult::failed(InjectionSelfTestFailure::heldInput()));
            case InjectionSelfTestGateRejection::busy:
                return answer(InjectionSelfTestResult::failed(InjectionSelfTestFailure::busy()));
        }
    }
    const InjectionSelfTestPermit permit = std::get<InjectionSelfTestPermit>(acquired);

    const auto outcome = attempt(requestPermissionIfNeeded);
    if (const auto* completedAt = std::get_if<ContinuousInstant>(&outcome)) {
        const auto finalization = gate_->finalizeSelfTestPermit(permit, InjectionSelfTestPermitOutcome::passed);
        std::lock_guard guard(stateLock_);
        running_ = false;
        if (finalization == InjectionSelfTestPermitFinalization::accepted) {
            lastSuccessAt_ = *completedAt;
            return InjectionSelfTestResult::passed(*completedAt);
        }
        lastSuccessAt_.reset();
        return InjectionSelfTestResult::failed(InjectionSelfTestFailure::cancelled());
    }
    const auto finalization = gate_->finalizeSelfTestPermit(permit, InjectionSelfTestPermitOutcome::failed);
    std::lock_guard guard(stateLock_);
    running_ = false;
    lastSuccessAt_.reset();
    if (finalization == InjectionSelfTestPermitFinalization::cancelled) {
        return InjectionSelfTestResult::failed(InjectionSelfTestFailure::cancelled());
    }
    return InjectionSelfTestResult::failed(std::get<InjectionSelfTestFailure>(outcome));
}

std::variant<ContinuousInstant, InjectionSelfTestFailure> InjectionSelfTest::attempt(bool requestPermissionIfNeeded) {
    bool access = backend_->preflightPostEventAccess();
    if (!access && requestPermissionIfNeeded) access = backend_->requestPostEventAccess();
    if (!access) return InjectionSelfTestFailure::permissionDenied();

    std::uint64_t nonce = nonceSource_->nextNonce();
    if (nonce <= 1) nonce = 1;

    const InjectionSelfTestExecution execution =
        backend_->executeMarkedMouseMovedProbe(nonce, probeTimeoutNanoseconds_);
    switch (execution.kind()) {
        case InjectionSelfTestExecution::Case::failed:
            return InjectionSelfTestFailure::backend(std::get<InjectionSelfTestExecution::Failed>(execution.value).failure);
        case InjectionSelfTestExecution::Case::pointerUnavailable: return InjectionSelfTestFailure::pointerUnavailable();
        case InjectionSelfTestExecution::Case::pointerMovedBeforePost:
            return InjectionSelfTestFailure::pointerMovedBeforePost();
        case InjectionSelfTestExecution::Case::permissionRevoked: return InjectionSelfTestFailure::permissionRevoked();
        case InjectionSelfTestExecution::Case::completed: break;
    }
    const auto& completed = std::get<InjectionSelfTestExecution::Completed>(execution.value);
    if (completed.probe.nonce() != nonce || completed.probe.timeoutNanoseconds() != probeTimeoutNanoseconds_) {
        return InjectionSelfTestFailure::invalidProbe();
    }
    if (completed.observations.size() > maximumObservations) {
        return InjectionSelfTestFailure::backend(InjectionSelfTestBackendFailure::observationOverflow);
    }
    const bool seen = std::any_of(completed.observations.begin(), completed.observations.end(),
                                  [&](const InjectionObservedEvent& observed) {
                                      return observed.kind == InjectionObservedEventKind::mouseMoved &&
                                             observed.nonce == completed.probe.nonce() &&
                                             observed.position == completed.probe.position();
                                  });
    if (!seen) return InjectionSelfTestFailure::probeNotObserved();
    return clock_->now();
}

InjectionSelfTestFreshness InjectionSelfTest::freshness(std::optional<ContinuousInstant> at) const {
    std::optional<ContinuousInstant> last;
    {
        std::lock_guard guard(stateLock_);
        last = lastSuccessAt_;
    }
    if (!last) return InjectionSelfTestFreshness::never();
    const ContinuousInstant now = at ? *at : clock_->now();
    if (now >= *last && now.nanoseconds - last->nanoseconds < maximumFreshnessNanoseconds) {
        return InjectionSelfTestFreshness::fresh(now.nanoseconds - last->nanoseconds);
    }
    return InjectionSelfTestFreshness::expired();
}

}  // namespace veltrin
