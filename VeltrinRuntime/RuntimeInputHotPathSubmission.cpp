// Routed host input on its way to the link: reliable items through the session's outbox,
// motion through the coalescer with one snapshot in flight.

#include <utility>

#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

namespace veltrin {

namespace {

using HotPathSubmissionFailure = RuntimeInputHotPathFailure;


bool hotPathIsKeyOrFlags(InputEvent::Case kind) {
    return kind == InputEvent::Case::keyDown || kind == InputEvent::Case::keyUp ||
           kind == InputEvent::Case::flagsChanged;
}

bool hotPathIsButton(InputEvent::Case kind) {
    return kind == InputEvent::Case::mouseButtonDown || kind == InputEvent::Case::mouseButtonUp;
}

}  // namespace

void RuntimeInputHotPath::submit(const HostRoutedInput& routed) {
    Outbox out;
    FailureHandler failure;
    {
        std::lock_guard guard(lock_);
        failure = failureHandler_;
        stageSubmissionLocked(routed, out);
    }
    runOutbox(out, failure);
    runClosingSteps();
}

void RuntimeInputHotPath::stageSubmissionLocked(const HostRoutedInput& routed, Outbox& out) {
    const auto& sessionID = routed.fence.sessionID;
    if (!activeSession_ || activeSession_->role != PeerRole::host || !activeSession_->reliablePathOpen ||
        activeSession_->sessionID != sessionID) {
        out.finishes.push_back({routed.routeID, HotPathSubmissionFailure::reliableSend(sessionID)});
        return;
    }
    const auto& session = *activeSession_;
    switch (routed.deliveryClass) {
    case HostInputDeliveryClass::reliableBatch: return stageReliableBatchLocked(routed, session, out);
    case HostInputDeliveryClass::pointerBarrier: return stagePointerBarrierLocked(routed, session, out);
    case HostInputDeliveryClass::scrollBoundary: return stageScrollBoundaryLocked(routed, session, out);
    case HostInputDeliveryClass::motion: return stageMotionLocked(routed, session, out);
    }
    out.finishes.push_back({routed.routeID, HotPathSubmissionFailure::unsupportedReliableOperation(sessionID)});
}

void RuntimeInputHotPath::stageReliableBatchLocked(const HostRoutedInput& routed, const ActiveSession& session,
                                                   Outbox& out) {
    const auto unsupported = [&] {
        out.finishes.push_back({routed.routeID, HotPathSubmissionFailure::unsupportedReliableOperation(routed.fence.sessionID)});
    };
    if (!session.hostSender || !routed.reliableSequence) return unsupported();
    auto batch = ReliableEventBatch::make(
        {TaggedInputEvent{routed.fence, *routed.reliableSequence, routed.inputStateVersion, routed.event}});
    if (!batch) return unsupported();

    const auto kind = routed.event.kind();
    // A key or flags change with no motion routed since the last reliable event: the anchor it
    // ends holds nothing, and it needs no barrier.
    if (hotPathIsKeyOrFlags(kind) && !routed.pointerBarrierSequence) {
        if (!motionCoalescer_ || !motionCoalescer_->advanceReliableState(routed.inputStateVersion, false)) {
            return unsupported();
        }
        reliableOutbox_.enqueue(routed.routeID, {ReliableInputControl::batch(std::move(*batch))});
        out.pumpReliable = true;
        return;
    }
    if (!(hotPathIsButton(kind) || hotPathIsKeyOrFlags(kind)) || !routed.pointerBarrierSequence || !motionCoalescer_) {
        return unsupported();
    }

    // The barrier ahead of a button, or of a key after motion, closes the pointer anchor with its
    // final totals, so that its motion reaches the satellite before the event, once, whatever
    // became of the snapshots in flight; only a whole success is kept.
    auto coalescer = *motionCoalescer_;
    const auto closure = coalescer.closeAnchor(continuousClock_->now());
    if (!closure) return unsupported();
    const TaggedInputEvent barrierEvent{routed.fence, *routed.pointerBarrierSequence, closure->inputStateVersion(),
                                        InputEvent::pointerBarrier(closure->finalPointerTotal())};
    auto operation = PointerBarrierOperation::make(barrierEvent, *closure);
    if (!operation || !coalescer.advanceReliableState(routed.inputStateVersion, true)) return unsupported();
    *motionCoalescer_ = std::move(coalescer);
    reliableOutbox_.enqueue(routed.routeID, {ReliableInputControl::pointerBarrier({std::move(*operation)}),
                                             ReliableInputControl::batch(std::move(*batch))});
    out.pumpReliable = true;
}

void RuntimeInputHotPath::stagePointerBarrierLocked(const HostRoutedInput& routed, const ActiveSession& session,
                                                    Outbox& out) {
    const auto unsupported = [&] {
        out.finishes.push_back({routed.routeID, HotPathSubmissionFailure::unsupportedReliableOperation(routed.fence.sessionID)});
    };
    if (!session.hostSender || !routed.reliableSequence) return unsupported();
    if (routed.event.kind() != InputEvent::Case::pointerBarrier || !motionCoalescer_) return unsupported();
    auto coalescer = *motionCoalescer_;
    const auto closure = coalescer.closeAnchor(continuousClock_->now());
    if (!closure) return unsupported();
    // The anchor's final total replaces the captured payload.
    const TaggedInputEvent event{routed.fence, *routed.reliableSequence, closure->inputStateVersion(),
                                 InputEvent::pointerBarrier(closure->finalPointerTotal())};
    auto operation = PointerBarrierOperation::make(event, *closure);
    if (!operation) return unsupported();
    *motionCoalescer_ = std::move(coalescer);
    reliableOutbox_.enqueue(routed.routeID, {ReliableInputControl::pointerBarrier({std::move(*operation)})});
    out.pumpReliable = true;
}

void RuntimeInputHotPath::stageScrollBoundaryLocked(const HostRoutedInput& routed, const ActiveSession& session,
                                                    Outbox& out) {
    const auto unsupported = [&] {
        out.finishes.push_back({routed.routeID, HotPathSubmissionFailure::unsupportedReliableOperation(routed.fence.sessionID)});
    };
    if (!session.hostSender || !routed.reliableSequence) return unsupported();
    if (routed.event.kind() != InputEvent::Case::scrollBoundary || !motionCoalescer_) return unsupported();
    auto coalescer = *motionCoalescer_;
    const auto closure = coalescer.closeAnchor(continuousClock_->now());
    if (!closure) return unsupported();
    const TaggedInputEvent event{routed.fence, *routed.reliableSequence, routed.inputStateVersion, routed.event};
    auto operation = ScrollBoundaryOperation::make(event, *closure);
    if (!operation || !coalescer.advanceReliableState(routed.inputStateVersion, true)) return unsupported();
    *motionCoalescer_ = std::move(coalescer);
    reliableOutbox_.enqueue(routed.routeID, {ReliableInputControl::scrollBoundary({std::move(*operation)})});
    out.pumpReliable = true;
}

void RuntimeInputHotPath::stageMotionLocked(const HostRoutedInput& routed, const ActiveSession& session, Outbox& out) {
    const auto& sessionID = routed.fence.sessionID;
    bool enqueued = false;
    if (motionCoalescer_ && motionCoalescer_->status().fence == routed.fence) {
        if (const auto* moved = std::get_if<InputEvent::MouseMoved>(&routed.event.value)) {
            enqueued = motionCoalescer_->enqueuePointer(moved->payload, routed.inputStateVersion, routed.capturedAt)
                           .has_value();
        } else if (const auto* delta = std::get_if<InputEvent::ScrollDelta>(&routed.event.value)) {
            enqueued = motionCoalescer_->enqueueScroll(delta->payload, routed.inputStateVersion, routed.capturedAt)
                           .has_value();
        }
    }
    // A motion item is finished as soon as it is coalesced.
    if (enqueued && session.motionSender) {
        out.finishes.push_back({routed.routeID, std::nullopt});
        out.drainMotion = true;
    } else {
        out.finishes.push_back({routed.routeID, HotPathSubmissionFailure::motionSend(sessionID)});
    }
}

void RuntimeInputHotPath::runOutbox(const Outbox& out, const FailureHandler& failure) {
    for (const auto& finish : out.finishes) {
        router_->completeEnqueue(finish.routeID);
        if (finish.failure) failure(*finish.failure);
    }
    if (out.pumpReliable) pumpReliable();
    if (out.drainMotion) drainMotion();
}

namespace {

// The hot path and pumping role of the send this thread is inside, if any.
struct ReliableSendInProgress {
    const RuntimeInputHotPath* hotPath = nullptr;
    std::uint64_t role = 0;
};
thread_local ReliableSendInProgress reliableSendOnThisThread;

}  // namespace

// One thread at a time hands items to the link, so they reach it in outbox order; a caller
// that finds another one sending leaves its items to it.
void RuntimeInputHotPath::pumpReliable() {
    std::uint64_t role = 0;
    {
        std::lock_guard guard(lock_);
        const auto inSend = reliableSendOnThisThread;
        if (inSend.hotPath == this) {
            // An answer given inside a send: the loop around that send goes on, unless its role
            // was taken back, and then this thread hands nothing more to the link.
            if (!reliablePumpRole_ && reliableOutbox_.size() > 0) {
                pumpReliableOnWorker();
            }
            return;
        }
        if (reliablePumpRole_) return;
        role = ++lastReliablePumpRole_;
        reliablePumpRole_ = role;
    }
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    for (;;) {
        std::optional<ReliableInputOutbox::Send> next;
        HostSender sender;
        std::string token;
        SessionID sessionID = unavailableSessionID();
        {
            std::lock_guard guard(lock_);
            if (reliablePumpRole_ != role) return;
            if (activeSession_ && activeSession_->hostSender && activeSession_->reliablePathOpen) {
                next = reliableOutbox_.takeNext();
                // Taken back by the router as input came home: its key went there, or nowhere.
                while (next && !router_->claimForLink(next->routeID)) {
                    reliableOutbox_.forget(next->routeID);
                    next = reliableOutbox_.takeNext();
                }
            }
            if (!next) {
                reliablePumpRole_.reset();
                return;
            }
            sender = activeSession_->hostSender;
            token = activeSession_->reliablePathToken;
            sessionID = activeSession_->sessionID;
            routeInSender_ = next->routeID;
        }
        const auto outer = std::exchange(reliableSendOnThisThread, {this, role});
        sender(next->item, [weak, token, sessionID, routeID = next->routeID, last = next->last](bool accepted) {
            if (const auto self = weak.lock()) self->reliableSendCompleted(token, sessionID, routeID, last, accepted);
        });
        reliableSendOnThisThread = outer;
        std::lock_guard guard(lock_);
        if (reliablePumpRole_ != role) return;
        routeInSender_.reset();
    }
}

bool RuntimeInputHotPath::revokeReliablePumpLocked() {
    const bool held = reliablePumpRole_.has_value();
    reliablePumpRole_.reset();
    routeInSender_.reset();
    return held && reliableOutbox_.size() > 0;
}

void RuntimeInputHotPath::pumpReliableOnWorker() {
    worker_.async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->pumpReliable();
    });
}

void RuntimeInputHotPath::reliableSendCompleted(const std::string& reliablePathToken, const SessionID& sessionID,
                                                std::uint64_t routeID, bool last, bool accepted) {
    auto answer = ReliableInputOutbox::Answer::unknown;
    FailureHandler failure;
    {
        std::lock_guard guard(lock_);
        // Finished when the dead-man gave up on it: whatever it says now is no lease's concern.
        if (forgottenRoutes_.erase(routeID) > 0) return;
        if (activeSession_ && activeSession_->reliablePathToken == reliablePathToken) {
            answer = reliableOutbox_.answer(routeID, accepted);
        }
        failure = failureHandler_;
    }
    if (answer == ReliableInputOutbox::Answer::more) {
        pumpReliable();
        return;
    }
    router_->completeEnqueue(routeID);
    // An entry cleared with its session before its last item left counts as refused.
    const bool delivered = accepted && (answer == ReliableInputOutbox::Answer::finished || last);
    if (!delivered) failure(HotPathSubmissionFailure::reliableSend(sessionID));
    pumpReliable();
    runClosingSteps();
}

void RuntimeInputHotPath::drainMotion() {
    std::optional<PreparedMotionSnapshot> prepared;
    MotionSender sender;
    {
        std::unique_lock guard(lock_);
        if (!motionCoalescer_ || !activeSession_ || activeSession_->role != PeerRole::host ||
            !activeSession_->reliablePathOpen || !activeSession_->motionSender) {
            return;
        }
        auto result = motionCoalescer_->prepareSnapshot(continuousClock_->now());
        if (!result) {
            const auto sessionID = activeSession_->sessionID;
            const auto failure = failureHandler_;
            guard.unlock();
            failure(HotPathSubmissionFailure::motionSend(sessionID));
            return;
        }
        if (!*result) return;
        prepared = std::move(**result);
        sender = activeSession_->motionSender;
    }
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    sender(prepared->snapshot, [weak, token = prepared->sendToken](bool accepted) {
        if (const auto self = weak.lock()) self->motionSendCompleted(token, accepted);
    });
}

void RuntimeInputHotPath::motionSendCompleted(const MotionSendToken& token, bool accepted) {
    bool matched = false;
    FailureHandler failure;
    {
        std::lock_guard guard(lock_);
        matched = motionCoalescer_ && motionCoalescer_->completeSend(token);
        failure = failureHandler_;
    }
    if (!matched) return;
    if (accepted) {
        drainMotion();
    } else {
        failure(HotPathSubmissionFailure::motionSend(token.fence.sessionID));
    }
    runClosingSteps();
}

}  // namespace veltrin
