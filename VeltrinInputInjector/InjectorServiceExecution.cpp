// What the request service does for each of the twelve requests, when it answers
// and with what. Everything here runs on the service queue with requestInProgress_
// set; every path ends by answering exactly once, possibly after a drain. Success
// for input means posted, not merely queued.

#include <utility>

#include "InputInjectionIPC/InjectorIPCCodec.hpp"
#include "InputInjectionIPC/InjectorIPCLimits.hpp"
#include "Toolkit/Overloaded.hpp"
#include "VeltrinInputInjector/InjectorService.hpp"
#include "VeltrinInputInjector/InjectorServiceFailureMapping.hpp"

namespace veltrin {

namespace {

using Code = InjectorIPCFailureCode;
using Operation = InjectorIPCOperation;

}  // namespace

void InjectorService::answer(const PendingRequest& pending, const InjectorIPCResponse& response) {
    requestInProgress_ = false;
    completeReply(pending, response);
    startNextRequestIfPossible();
}

InjectorIPCResponse InjectorService::failureUnderRecoveryOverride(Operation operation, Code code) {
    return InjectorIPCResponse::failure(operation, core_->requiresRecovery() ? Code::cleanupUncertain : code);
}

void InjectorService::finishAfterCoreFailure(const PendingRequest& pending, Operation operation,
                                             const InjectorServiceError& error) {
    afterDrain([this, pending, operation, code = injectorIPCFailureCode(error)] {
        answer(pending, failureUnderRecoveryOverride(operation, code));
    });
}

InjectorIPCStatus InjectorService::statusSnapshot() {
    bool bound = false;
    {
        std::lock_guard guard(lifecycleLock_);
        bound = controllerSessionID_.has_value() && controllerSessionGeneration_.has_value() &&
                *controllerSessionGeneration_ == lifecycleGeneration_;
    }
    return InjectorIPCStatus{helperInstanceID_, injectorIPCServicePhase(core_->currentPhase()), bound,
                             core_->requiresRecovery(), InjectorIPCLimits::protocolRevision};
}

void InjectorService::execute(const PendingRequest& pending) {
    std::visit(
        Overloaded{
            [&](const InjectorIPCRequest::Status&) {
                answer(pending, InjectorIPCResponse::status(statusSnapshot()));
            },
            [&](const InjectorIPCRequest::BeginControllerSession& request) {
                const bool accepted = core_->beginControllerSession(request.sessionID);
                if (accepted) {
                    // Read under the lifecycle lock by other threads (status, the controller slot).
                    std::lock_guard guard(lifecycleLock_);
                    controllerSessionID_ = request.sessionID;
                    controllerSessionGeneration_ = pending.generation;
                }
                answer(pending, InjectorIPCResponse::controllerSessionBound(accepted));
            },
            [&](const InjectorIPCRequest::Arm& request) { executeArm(request, pending); },
            [&](const InjectorIPCRequest::ReliableBatch& request) { executeReliableBatch(request.events, pending); },
            [&](const InjectorIPCRequest::RequestClose&) { executeClose(pending); },
            [&](const InjectorIPCRequest::BeginRecoverySweep&) { executeRecoverySweep(pending); },
            [&](const InjectorIPCRequest::HandleWake&) { executeWake(pending); },
            [&](const InjectorIPCRequest::RunSelfTest& request) { executeSelfTest(request.requestAccess, pending); },
            [&](const InjectorIPCRequest::PointerBarrier& request) {
                executePointerBarrier(request.operation, pending);
            },
            [&](const InjectorIPCRequest::ScrollBoundary& request) {
                executeScrollBoundary(request.operation, pending);
            },
            [&](const InjectorIPCRequest::MotionSnapshot& request) {
                executeMotionSnapshot(request.snapshot, pending);
            },
            [&](const InjectorIPCRequest::CheckPostEventAccess& request) {
                executePostEventAccess(request.requestAccess, pending);
            },
        },
        pending.request.value);
}

void InjectorService::executeArm(const InjectorIPCRequest::Arm& request, const PendingRequest& pending) {
    // Only the bound controller of this generation may arm, and only its own session.
    const bool fromBoundController = controllerSessionGeneration_ == pending.generation &&
                                     controllerSessionID_ == request.fence.sessionID;
    if (!fromBoundController) {
        answer(pending, InjectorIPCResponse::failure(Operation::arm, Code::invalidState));
        return;
    }
    const InjectorArmResult result =
        core_->arm(request.fence, ContinuousInstant{request.expiresAtContinuousNanoseconds});
    if (const auto* rejected = std::get_if<InjectorArmResult::Rejected>(&result.value)) {
        finishAfterCoreFailure(pending, Operation::arm, rejected->error);
        return;
    }
    if (!requestIsLive(pending)) {
        closeStaleArm(pending);
        return;
    }
    const auto armResult = result.kind() == InjectorArmResult::Case::armed ? InjectorIPCArmResult::armed
                                                                            : InjectorIPCArmResult::alreadyArmed;
    answer(pending, InjectorIPCResponse::armed(armResult, request.fence));
}

void InjectorService::closeStaleArm(const PendingRequest& pending) {
    // Its controller was aborted while the arm ran: nobody owns this lease. The
    // answer reaches nobody (the gate is gone).
    core_->requestClose();
    afterDrain([this, pending] {
        answer(pending, InjectorIPCResponse::failure(Operation::arm, Code::cleanupUncertain));
    });
}

void InjectorService::executeReliableBatch(const std::vector<TaggedInputEvent>& events,
                                           const PendingRequest& pending) {
    if (!InjectorIPCCodec::validateReliableBatch(events)) {
        answer(pending, InjectorIPCResponse::failure(Operation::reliableBatch, Code::malformedRequest));
        return;
    }
    for (std::size_t index = 0; index < events.size(); ++index) {
        const InjectorAdmissionResult result = core_->enqueueOrdinary(events[index]);
        std::optional<InjectorServiceError> error;
        if (const auto* rejected = std::get_if<InjectorAdmissionResult::Rejected>(&result.value)) {
            error = rejected->error;
        } else if (const auto* aborted = std::get_if<InjectorAdmissionResult::EpochAborted>(&result.value)) {
            error = aborted->error;
        }
        if (error) {
            // Part of the batch is already queued: the lease cannot continue half-applied.
            if (index > 0) core_->requestClose();
            finishAfterCoreFailure(pending, Operation::reliableBatch, *error);
            return;
        }
    }
    const LeaseFenceIdentity fence = events.front().fence;
    const ReliableSequence last = events.back().sequence;
    const auto count = static_cast<std::uint16_t>(events.size());
    afterDrain([this, pending, fence, last, count] {
        const InjectorServicePhase phase = core_->currentPhase();
        const auto* active = std::get_if<InjectorServicePhase::Active>(&phase.value);
        const bool delivered = active != nullptr && active->fence == fence && core_->currentFence() == fence &&
                               core_->queuedPostCount() == 0;
        auto result = InjectorIPCBatchResult::make(fence, last, count);
        if (delivered && result) {
            answer(pending, InjectorIPCResponse::batchAccepted(*result));
        } else {
            answer(pending, failureUnderRecoveryOverride(Operation::reliableBatch, Code::postFailed));
        }
    });
}

void InjectorService::executePointerBarrier(const PointerBarrierOperation& operation,
                                            const PendingRequest& pending) {
    const InjectorPointerBarrierAdmissionResult result = core_->enqueuePointerBarrier(operation);
    const auto* accepted = std::get_if<InjectorPointerBarrierAdmissionResult::Accepted>(&result.value);
    if (accepted == nullptr) {
        const auto* rejected = std::get_if<InjectorPointerBarrierAdmissionResult::Rejected>(&result.value);
        finishAfterCoreFailure(pending, Operation::pointerBarrier,
                               rejected ? rejected->error
                                        : std::get<InjectorPointerBarrierAdmissionResult::EpochAborted>(result.value).error);
        return;
    }
    const LeaseFenceIdentity fence = operation.event().fence;
    const InjectorPointerBarrierAcceptance acceptance = accepted->acceptance;
    afterDrain([this, pending, fence, acceptance] {
        if (core_->currentFence() == fence && core_->queuedPostCount() == 0) {
            answer(pending, InjectorIPCResponse::pointerBarrierAccepted(InjectorIPCPointerBarrierReceipt{
                                fence, acceptance.sequence, acceptance.closedInputStateVersion, acceptance.watermark}));
        } else {
            answer(pending, failureUnderRecoveryOverride(Operation::pointerBarrier, Code::postFailed));
        }
    });
}

void InjectorService::executeScrollBoundary(const ScrollBoundaryOperation& operation,
                                            const PendingRequest& pending) {
    const InjectorScrollBoundaryAdmissionResult result = core_->enqueueScrollBoundary(operation);
    const auto* accepted = std::get_if<InjectorScrollBoundaryAdmissionResult::Accepted>(&result.value);
    if (accepted == nullptr) {
        const auto* rejected = std::get_if<InjectorScrollBoundaryAdmissionResult::Rejected>(&result.value);
        finishAfterCoreFailure(pending, Operation::scrollBoundary,
                               rejected ? rejected->error
                                        : std::get<InjectorScrollBoundaryAdmissionResult::EpochAborted>(result.value).error);
        return;
    }
    const LeaseFenceIdentity fence = operation.event().fence;
    const InjectorScrollBoundaryAcceptance acceptance = accepted->acceptance;
    afterDrain([this, pending, fence, acceptance] {
        if (core_->currentFence() == fence && core_->queuedPostCount() == 0) {
            answer(pending, InjectorIPCResponse::scrollBoundaryAccepted(InjectorIPCScrollBoundaryReceipt{
                                fence, acceptance.sequence, acceptance.inputStateVersion, acceptance.watermark}));
        } else {
            answer(pending, failureUnderRecoveryOverride(Operation::scrollBoundary, Code::postFailed));
        }
    });
}

void InjectorService::executeMotionSnapshot(const ReceivedMotionSnapshot& received, const PendingRequest& pending) {
    const InjectorMotionAdmissionResult result = core_->enqueueMotion(received);
    const auto* accepted = std::get_if<InjectorMotionAdmissionResult::Accepted>(&result.value);
    if (accepted == nullptr) {
        const auto* rejected = std::get_if<InjectorMotionAdmissionResult::Rejected>(&result.value);
        finishAfterCoreFailure(pending, Operation::motionSnapshot,
                               rejected ? rejected->error
                                        : std::get<InjectorMotionAdmissionResult::EpochAborted>(result.value).error);
        return;
    }
    const LeaseFenceIdentity fence = received.snapshot.fence();
    const InjectorMotionAcceptance acceptance = accepted->acceptance;
    afterDrain([this, pending, fence, acceptance] {
        auto receipt = InjectorIPCMotionReceipt::make(fence, acceptance.inputStateVersion, acceptance.watermark);
        if (core_->currentFence() == fence && core_->queuedPostCount() == 0 && receipt) {
            answer(pending, InjectorIPCResponse::motionAccepted(*receipt));
        } else {
            answer(pending, failureUnderRecoveryOverride(Operation::motionSnapshot, Code::postFailed));
        }
    });
}

void InjectorService::executeClose(const PendingRequest& pending) {
    core_->requestClose();
    afterDrain([this, pending] {
        auto result = core_->takeLastCloseResult();
        if (!result) result = core_->requiresRecovery() ? CleanupResult::uncertain : CleanupResult::clean;
        answer(pending, InjectorIPCResponse::closed(*result));
    });
}

void InjectorService::executeRecoverySweep(const PendingRequest& pending) {
    if (!core_->beginRecoverySweep()) {
        answer(pending, InjectorIPCResponse::failure(Operation::beginRecoverySweep, Code::busy));
        return;
    }
    afterDrain([this, pending] {
        answer(pending, InjectorIPCResponse::recoverySweepFinished(
                            core_->takeLastRecoverySweepResult().value_or(CleanupResult::uncertain)));
    });
}

void InjectorService::executeWake(const PendingRequest& pending) {
    core_->handleWake();
    afterDrain([this, pending] { answer(pending, InjectorIPCResponse::wakeHandled()); });
}

void InjectorService::executeSelfTest(bool requestAccess, const PendingRequest& pending) {
    if (!selfTest_) {
        answer(pending, InjectorIPCResponse::failure(Operation::runSelfTest, Code::selfTestRequired));
        return;
    }
    const InjectionSelfTestResult result = selfTest_->run(requestAccess);
    if (const auto* failed = std::get_if<InjectionSelfTestResult::Failed>(&result.value)) {
        answer(pending, InjectorIPCResponse::failure(Operation::runSelfTest, injectorIPCFailureCode(failed->failure)));
    } else if (core_->requiresRecovery()) {
        answer(pending, InjectorIPCResponse::failure(Operation::runSelfTest, Code::selfTestRequired));
    } else {
        answer(pending, InjectorIPCResponse::selfTest(InjectorIPCSelfTestResult::passed));
    }
}

void InjectorService::executePostEventAccess(bool requestAccess, const PendingRequest& pending) {
    if (!postEventAccess_) {
        answer(pending, InjectorIPCResponse::failure(Operation::checkPostEventAccess, Code::internalFailure));
        return;
    }
    const auto permit = core_->acquirePostEventAccessPermit();
    if (!std::holds_alternative<InjectorPostEventAccessPermit>(permit)) {
        answer(pending, InjectorIPCResponse::failure(Operation::checkPostEventAccess, Code::busy));
        return;
    }
    bool granted = postEventAccess_->preflightPostEventAccess();
    if (!granted && requestAccess) {
        (void)postEventAccess_->requestPostEventAccess();
        granted = postEventAccess_->preflightPostEventAccess();
    }
    const auto finalization = core_->finalizePostEventAccessPermit(std::get<InjectorPostEventAccessPermit>(permit));
    if (finalization != InjectorPostEventAccessPermitFinalization::accepted || !requestIsLive(pending)) {
        answer(pending, InjectorIPCResponse::failure(Operation::checkPostEventAccess, Code::invalidState));
        return;
    }
    answer(pending, InjectorIPCResponse::postEventAccess(granted ? InjectorIPCPostEventAccessResult::granted
                                                                 : InjectorIPCPostEventAccessResult::deniedOrRestricted));
}

}  // namespace veltrin
