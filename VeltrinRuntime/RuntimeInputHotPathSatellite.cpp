// The satellite's short path between the link and the injector helper: helper intents, and
// received input handed to the injector client once it is known to belong to the open session.

#include <utility>

#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

namespace veltrin {

namespace {

template <typename Case>
const Case* satelliteReceipt(const InjectorClientResult& result) {
    return result ? std::get_if<Case>(&result->value) : nullptr;
}

// The helper refused input because its lease had run out, or was closing after it ran out:
// input that came late, not a fault of the helper's.
bool refusedForTheLeasesEnd(const InjectorClientResult& result) {
    if (result) return false;
    const InjectorClientError& error = result.error();
    switch (error.kind()) {
        case InjectorClientError::Case::deadlineExpired:
        case InjectorClientError::Case::noInstalledFence:
        case InjectorClientError::Case::closing:
            return true;
        case InjectorClientError::Case::helper: {
            const auto code = std::get<InjectorClientError::Helper>(error.value).code;
            return code == InjectorIPCFailureCode::expiredDeadline || code == InjectorIPCFailureCode::busy;
        }
        default:
            return false;
    }
}

// Motion travels apart from the lease's messages: a snapshot the lane took under one generation
// can reach the injector client after the next generation of the same epoch is installed. The
// client refuses it as unfenced; it is stale motion, and dropping it is no fault of the helper's.
bool isOvertakenByTheNextGeneration(const InjectorClientResult& result, const LeaseFenceIdentity& snapshotFence,
                                    const std::optional<LeaseFenceIdentity>& installed) {
    return !result && result.error().kind() == InjectorClientError::Case::noInstalledFence && installed &&
           installed->sessionID == snapshotFence.sessionID && installed->epoch == snapshotFence.epoch &&
           snapshotFence.generation < installed->generation;
}

// A snapshot the client refused because the helper already has its motion: the pointer barrier
// or scroll boundary that closed its anchor came first on the reliable path (it carried the
// anchor's final totals), or a later snapshot did. Stale motion: dropping it loses nothing.
bool isCoveredAlready(const InjectorClientResult& result, const MotionSnapshot& snapshot,
                      const InjectorClientSnapshot& client) {
    if (result || result.error().kind() != InjectorClientError::Case::invalidMotionOperation) return false;
    if (!client.installedFence || !sameSessionAndEpoch(*client.installedFence, snapshot.fence())) return false;
    return MotionWatermark(snapshot.sequence()) <= client.acceptedMotionWatermark ||
           (client.motionInputStateVersion && snapshot.inputStateVersion() < *client.motionInputStateVersion);
}

}  // namespace

bool RuntimeInputHotPath::satelliteSessionIsOpenLocked(const SessionID& sessionID) const {
    return activeSession_ && activeSession_->sessionID == sessionID && activeSession_->role == PeerRole::satellite &&
           activeSession_->reliablePathOpen;
}

void RuntimeInputHotPath::bindSatelliteControllerIfUnbound() {
    std::optional<SessionID> sessionID;
    {
        std::lock_guard guard(lock_);
        if (!activeSession_ || activeSession_->role != PeerRole::satellite || activeSession_->controllerBindingUnderWay) {
            return;
        }
        sessionID = activeSession_->sessionID;
    }
    if (!injectorClient_ || !injectorClient_->snapshot().connected) return;
    bindSatelliteController(*sessionID);
}

void RuntimeInputHotPath::bindSatelliteController(const SessionID& sessionID) {
    if (injectorClient_->snapshot().controllerSessionID == sessionID) return;
    {
        std::lock_guard guard(lock_);
        if (!satelliteSessionIsOpenLocked(sessionID)) return;
        activeSession_->controllerBindingUnderWay = true;
    }
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    injectorClient_->bindControllerSession(sessionID, [weak, sessionID](InjectorClientResult result) {
        const auto self = weak.lock();
        if (!self) return;
        FailureHandler report;
        {
            std::lock_guard guard(self->lock_);
            if (!self->satelliteSessionIsOpenLocked(sessionID)) return;
            self->activeSession_->controllerBindingUnderWay = false;
            report = self->failureHandler_;
        }
        const auto* bound = result ? std::get_if<InjectorClientReceipt::ControllerSessionBound>(&result->value)
                                   : nullptr;
        if (!bound || bound->sessionID != sessionID) report(RuntimeInputHotPathFailure::injectorSessionBinding(sessionID));
    });
}

RuntimeInputHotPath::MotionFenceSetter RuntimeInputHotPath::satelliteMotionFenceSetterLocked(
    const SessionID& sessionID) const {
    if (!satelliteSessionIsOpenLocked(sessionID)) return {};
    return activeSession_->motionFenceSetter;
}

void RuntimeInputHotPath::applySatelliteHelperIntent(const SatelliteHelperIntent& intent, HelperCompletion completion) {
    const auto& token = intent.token();
    bool servesSession = false;
    {
        std::lock_guard guard(lock_);
        servesSession = activeSession_ && activeSession_->role == PeerRole::satellite &&
                        activeSession_->sessionID == token.sessionID();
    }
    if (!servesSession || !injectorClient_) return completion(SatelliteHelperCompletion::failed(token));
    if (const auto* arm = std::get_if<SatelliteHelperIntent::Arm>(&intent.value)) return armHelper(*arm, std::move(completion));
    closeHelper(token, std::move(completion));
}

void RuntimeInputHotPath::closeHelper(const SatelliteHelperOperationToken& token, HelperCompletion completion) {
    const auto client = injectorClient_;
    const std::weak_ptr<InjectorClient> weakClient = client;
    auto close = [client, weakClient, token, completion = std::move(completion)] {
        client->close([weakClient, token, completion](InjectorClientResult result) {
            const auto* closed = satelliteReceipt<InjectorClientReceipt::Closed>(result);
            const auto owner = weakClient.lock();
            if (!closed || !owner) return completion(SatelliteHelperCompletion::failed(token));
            const auto snapshot = owner->snapshot();
            const auto ofThisEpoch = [&token](const SessionID& sessionID, const EpochID& epoch) {
                return sessionID == token.sessionID() && epoch == token.epoch();
            };
            // Every reliable item queued before the close was answered, so the record holds the
            // epoch's last, unless one of them went without an answer. What was posted is known
            // even when the release is not: a refusal for the expired lease leaves it uncertain.
            const auto& unanswered = snapshot.reliableUnanswered;
            const bool known = !unanswered || !ofThisEpoch(unanswered->sessionID, unanswered->epoch);
            const auto& posted = snapshot.lastPostedReliable;
            const auto lastPosted = posted && ofThisEpoch(posted->sessionID, posted->epoch) && known
                                        ? std::optional(posted->sequence)
                                        : std::nullopt;
            const bool uncertain =
                closed->cleanup == CleanupResult::uncertain || snapshot.cleanupUncertain || !known;
            completion(SatelliteHelperCompletion::closed(
                token, uncertain ? CleanupResult::uncertain : CleanupResult::clean, lastPosted));
        });
    };
    MotionFenceSetter setter;
    {
        std::lock_guard guard(lock_);
        if (activeSession_) setter = activeSession_->motionFenceSetter;
    }
    // The helper is closed whatever the motion lane answers.
    if (!setter) return close();
    setter(std::nullopt, [close = std::move(close)](bool) mutable { close(); });
}

void RuntimeInputHotPath::armHelper(const SatelliteHelperIntent::Arm& arm, HelperCompletion completion) {
    const auto sessionID = arm.token.sessionID();
    {
        std::lock_guard guard(lock_);
        if (!satelliteSessionIsOpenLocked(sessionID)) return completion(SatelliteHelperCompletion::failed(arm.token));
    }
    if (injectorClient_->snapshot().controllerSessionID == sessionID) return armBoundHelper(arm, std::move(completion));

    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    injectorClient_->bindControllerSession(
        sessionID, [weak, arm, completion = std::move(completion)](InjectorClientResult result) {
            const auto* bound = satelliteReceipt<InjectorClientReceipt::ControllerSessionBound>(result);
            const auto self = weak.lock();
            if (!bound || bound->sessionID != arm.token.sessionID() || !self) {
                return completion(SatelliteHelperCompletion::failed(arm.token));
            }
            self->armBoundHelper(arm, completion);
        });
}

// The controller session is bound: checks the session again, then installs the fence in the
// helper and on the motion lane.
void RuntimeInputHotPath::armBoundHelper(const SatelliteHelperIntent::Arm& arm, HelperCompletion completion) {
    {
        std::lock_guard guard(lock_);
        if (!satelliteSessionIsOpenLocked(arm.token.sessionID())) {
            return completion(SatelliteHelperCompletion::failed(arm.token));
        }
    }
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    injectorClient_->arm(arm.fence, arm.expiresAt, [weak, arm, completion](InjectorClientResult result) {
        const auto* installed = satelliteReceipt<InjectorClientReceipt::FenceInstalled>(result);
        const auto self = weak.lock();
        // The helper's answers arrive on the client's reader thread: each renewal waits on it.
        if (self && self->threadPriority_) self->threadPriority_->askForThisThread("the helper's answers");
        if (!installed || !self) return completion(SatelliteHelperCompletion::failed(arm.token));
        MotionFenceSetter setter;
        {
            std::lock_guard guard(self->lock_);
            setter = self->satelliteMotionFenceSetterLocked(arm.token.sessionID());
        }
        if (!setter) return completion(SatelliteHelperCompletion::failed(arm.token));
        setter(installed->fence, [token = arm.token, fence = installed->fence, expiresAt = installed->expiresAt,
                                  completion](bool accepted) {
            completion(accepted ? SatelliteHelperCompletion::armed(token, fence, expiresAt)
                                : SatelliteHelperCompletion::failed(token));
        });
    });
}

void RuntimeInputHotPath::receiveReliableInput(const ReliableInputControl& item) {
    if (threadPriority_) threadPriority_->askForThisThread("the link that brings keys to the satellite");
    const auto sessionID = item.fence().sessionID;
    FailureHandler failure;
    bool accepted = false;
    {
        std::lock_guard guard(lock_);
        failure = failureHandler_;
        accepted = satelliteSessionIsOpenLocked(sessionID);
    }
    if (!accepted || !injectorClient_) return failure(RuntimeInputHotPathFailure::reliableReceive(sessionID));

    const auto report = [failure, sessionID](const InjectorClientResult& result) {
        failure(RuntimeInputHotPathFailure::reliableReceive(sessionID, refusedForTheLeasesEnd(result)));
    };
    if (const auto* batch = std::get_if<ReliableEventBatch>(&item.value)) {
        const auto fence = batch->fence();
        const auto count = static_cast<std::int64_t>(batch->events().size());
        injectorClient_->sendReliableBatch(batch->events(), [report, fence, count](InjectorClientResult result) {
            const auto* receipt = satelliteReceipt<InjectorClientReceipt::BatchAccepted>(result);
            if (!receipt || receipt->fence != fence || receipt->eventCount != count) report(result);
        });
    } else if (const auto* barrier = std::get_if<PointerBarrierControl>(&item.value)) {
        injectorClient_->sendPointerBarrier(barrier->operation, [report](InjectorClientResult result) {
            if (!satelliteReceipt<InjectorClientReceipt::PointerBarrierAccepted>(result)) report(result);
        });
    } else if (const auto* boundary = std::get_if<ScrollBoundaryControl>(&item.value)) {
        injectorClient_->sendScrollBoundary(boundary->operation, [report](InjectorClientResult result) {
            if (!satelliteReceipt<InjectorClientReceipt::ScrollBoundaryAccepted>(result)) report(result);
        });
    }
}

void RuntimeInputHotPath::receiveMotionSnapshot(const ReceivedMotionSnapshot& received) {
    if (threadPriority_) threadPriority_->askForThisThread("the motion lane of the satellite");
    const auto sessionID = received.snapshot.fence().sessionID;
    FailureHandler failure;
    bool accepted = false;
    {
        std::lock_guard guard(lock_);
        failure = failureHandler_;
        accepted = satelliteSessionIsOpenLocked(sessionID);
    }
    if (!accepted || !injectorClient_) return failure(RuntimeInputHotPathFailure::motionReceive(sessionID));
    const MotionSnapshot snapshot = received.snapshot;
    const std::weak_ptr<InjectorClient> weakClient = injectorClient_;
    injectorClient_->sendMotionSnapshot(received, [failure, sessionID, snapshot, weakClient](InjectorClientResult result) {
        // A newer snapshot replacing this one in the client's queue is no failure.
        const bool superseded = !result && result.error().kind() == InjectorClientError::Case::motionSuperseded;
        if (superseded || satelliteReceipt<InjectorClientReceipt::MotionAccepted>(result)) return;
        if (const auto client = weakClient.lock()) {
            const InjectorClientSnapshot state = client->snapshot();
            if (isOvertakenByTheNextGeneration(result, snapshot.fence(), state.installedFence)) return;
            if (isCoveredAlready(result, snapshot, state)) return;
        }
        failure(RuntimeInputHotPathFailure::motionReceive(sessionID, refusedForTheLeasesEnd(result)));
    });
}

}  // namespace veltrin
