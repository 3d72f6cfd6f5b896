#include "VeltrinRuntime/Input/InjectorClient.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "InputInjectionIPC/InjectorIPCCodec.hpp"
#include "InputInjectionIPC/InjectorIPCFrames.hpp"
#include "Toolkit/Overloaded.hpp"

namespace veltrin {

namespace {

InjectorClientResult failed(InjectorClientError error) { return std::unexpected(std::move(error)); }

}  // namespace

std::shared_ptr<InjectorClient> InjectorClient::make(std::shared_ptr<InjectorClientTransport> transport,
                                                     std::shared_ptr<const ContinuousTimeSource> clock,
                                                     std::shared_ptr<InjectorHeldInputReleasing> releaser) {
    std::shared_ptr<InjectorClient> client(
        new InjectorClient(std::move(transport), std::move(clock), std::move(releaser)));
    const std::weak_ptr<InjectorClient> weak = client;
    client->transport_->installConnectionLossHandler([weak](std::uint64_t generation) {
        if (auto self = weak.lock()) self->transportConnectionLost(generation);
    });
    return client;
}

InjectorClient::InjectorClient(std::shared_ptr<InjectorClientTransport> transport,
                               std::shared_ptr<const ContinuousTimeSource> clock,
                               std::shared_ptr<InjectorHeldInputReleasing> releaser)
    : transport_(std::move(transport)), clock_(std::move(clock)), releaser_(std::move(releaser)) {}

void InjectorClient::noteSent(const TaggedInputEvent& event, std::set<InputControl>& releases) {
    const auto transition = event.event.controlTransition();
    if (!transition) return;
    if (transition->isDown) {
        mayBeHeld_.insert(transition->control);
        releases.erase(transition->control);
    } else {
        releases.insert(transition->control);
    }
}

void InjectorClient::noteReliableSent(const LeaseFenceIdentity& fence) {
    if (reliableAwaitingAnswer_) reliableUnanswered_ = reliableAwaitingAnswer_;
    reliableAwaitingAnswer_ = fence;
}

void InjectorClient::notePosted(const TaggedInputEvent& last, const std::set<InputControl>& releases) {
    for (const auto& control : releases) mayBeHeld_.erase(control);
    reliableAwaitingAnswer_.reset();
    const LeaseFenceIdentity& fence = last.fence;
    const bool sameEpoch = lastPostedReliable_ && lastPostedReliable_->sessionID == fence.sessionID &&
                           lastPostedReliable_->epoch == fence.epoch;
    if (sameEpoch && lastPostedReliable_->sequence >= last.sequence) return;
    lastPostedReliable_ = PostedReliableSequence{fence.sessionID, fence.epoch, last.sequence};
}

// MARK: Commands

void InjectorClient::connect(Completion completion) { enqueue(Connect{}, std::move(completion)); }

void InjectorClient::bindControllerSession(const SessionID& sessionID, Completion completion) {
    enqueue(Bind{sessionID}, std::move(completion));
}

void InjectorClient::sendReliableBatch(std::vector<TaggedInputEvent> events, Completion completion) {
    enqueue(Batch{std::move(events)}, std::move(completion));
}

void InjectorClient::sendMotionSnapshot(const ReceivedMotionSnapshot& snapshot, Completion completion) {
    enqueue(Motion{snapshot}, std::move(completion));
}

void InjectorClient::sendPointerBarrier(const PointerBarrierOperation& operation, Completion completion) {
    enqueue(PointerBarrier{operation}, std::move(completion));
}

void InjectorClient::sendScrollBoundary(const ScrollBoundaryOperation& operation, Completion completion) {
    enqueue(ScrollBoundary{operation}, std::move(completion));
}

void InjectorClient::arm(const LeaseFenceIdentity& fence, ContinuousInstant expiresAt, Completion completion) {
    enqueue(Arm{fence, expiresAt}, std::move(completion));
}

void InjectorClient::close(Completion completion) { enqueue(Close{}, std::move(completion)); }

void InjectorClient::runSelfTest(bool requestAccess, Completion completion) {
    enqueue(SelfTest{requestAccess}, std::move(completion));
}

void InjectorClient::recover(bool requestAccess, Completion completion) {
    enqueue(Recover{requestAccess}, std::move(completion));
}

InjectorClientSnapshot InjectorClient::snapshot() const {
    std::lock_guard state(lock_);
    return InjectorClientSnapshot{
        .connected = connected_,
        .helperInstanceID = helperInstanceID_,
        .helperProtocolRevision = helperProtocolRevision_,
        .helperServicePhase = helperServicePhase_,
        .helperControllerSessionBound = helperControllerSessionBound_,
        .controllerSessionID = controllerSessionID_,
        .installedFence = installedFence_,
        .cleanupUncertain = cleanupUncertain_,
        .closing = closeRequested_ || transportTeardownInProgress_,
        .leaseCommands = leaseCommands_,
        .pendingItemCount = pendingItemCount_,
        .pendingByteCount = pendingByteCount_,
        .operationInFlight = current_.has_value(),
        .acceptedMotionWatermark = acceptedMotionWatermark_,
        .motionInputStateVersion = motionInputStateVersion_,
        .lastPostedReliable = lastPostedReliable_,
        .reliableUnanswered = reliableAwaitingAnswer_ ? reliableAwaitingAnswer_ : reliableUnanswered_,
    };
}

void InjectorClient::setNextCommandIdentifierForTesting(std::uint64_t next) {
    std::lock_guard state(lock_);
    nextCommandIdentifier_ = next;
}

bool InjectorClient::pendingTotalsConsistentForTesting() const {
    std::lock_guard state(lock_);
    std::int64_t items = 0;
    std::int64_t bytes = 0;
    for (const auto& command : pending_) {
        items += command.queuedItemCount;
        bytes += command.queuedByteCount;
    }
    return items == pendingItemCount_ && bytes == pendingByteCount_ && items <= maximumPendingItemCount &&
           bytes <= maximumPendingByteCount;
}

// MARK: Queue

namespace {

std::vector<InjectorIPCRequest> firstAndFollowing(std::initializer_list<InjectorIPCRequest> requests) {
    return std::vector<InjectorIPCRequest>(requests);
}

}  // namespace

std::optional<InjectorClient::QueueCost> InjectorClient::queueCost(const CommandKind& kind) {
    std::int64_t items = 1;
    const auto requests = std::visit(
        Overloaded{
            [](const Bind& k) { return firstAndFollowing({InjectorIPCRequest::beginControllerSession(k.sessionID)}); },
            [&](const Batch& k) {
                items = static_cast<std::int64_t>(k.events.size());
                return firstAndFollowing({InjectorIPCRequest::reliableBatch(k.events)});
            },
            [](const Motion& k) { return firstAndFollowing({InjectorIPCRequest::motionSnapshot(k.snapshot)}); },
            [](const PointerBarrier& k) { return firstAndFollowing({InjectorIPCRequest::pointerBarrier(k.operation)}); },
            [](const ScrollBoundary& k) { return firstAndFollowing({InjectorIPCRequest::scrollBoundary(k.operation)}); },
            [](const Arm& k) { return firstAndFollowing({InjectorIPCRequest::arm(k.fence, k.expiresAt.nanoseconds)}); },
            [&](const SelfTest& k) {
                items = 2;
                return firstAndFollowing(
                    {InjectorIPCRequest::checkPostEventAccess(k.requestAccess), InjectorIPCRequest::runSelfTest(false)});
            },
            [&](const Recover& k) {
                items = 3;
                return firstAndFollowing({InjectorIPCRequest::checkPostEventAccess(k.requestAccess),
                                          InjectorIPCRequest::beginRecoverySweep(),
                                          InjectorIPCRequest::runSelfTest(false)});
            },
            [](const Connect&) { return firstAndFollowing({InjectorIPCRequest::status()}); },
            [](const Close&) { return firstAndFollowing({InjectorIPCRequest::requestClose()}); },
        },
        kind);
    std::int64_t bytes = 0;
    for (const auto& request : requests) {
        auto frame = InjectorIPCRequestFrame::make(1, request);
        if (!frame) return std::nullopt;
        auto encoded = InjectorIPCCodec::encode(*frame);
        if (!encoded) return std::nullopt;
        bytes += static_cast<std::int64_t>(encoded->size());
    }
    return QueueCost{items, bytes};
}

bool InjectorClient::isStateAffecting(const CommandKind& kind) {
    return !std::holds_alternative<Bind>(kind) && !std::holds_alternative<SelfTest>(kind) &&
           !std::holds_alternative<Connect>(kind);
}

void InjectorClient::enqueue(CommandKind kind, Completion completion) {
    std::unique_lock event(eventLock_);
    const auto cost = queueCost(kind);
    if (!cost) {
        event.unlock();
        const bool motionKind = std::holds_alternative<Motion>(kind) || std::holds_alternative<PointerBarrier>(kind) ||
                                std::holds_alternative<ScrollBoundary>(kind);
        completion(failed(motionKind ? InjectorClientError::invalidMotionOperation()
                                     : InjectorClientError::invalidReliableBatch()));
        return;
    }

    std::unique_lock state(lock_);
    std::optional<InjectorClientError> refusal;
    std::uint64_t identifier = 0;
    if (nextCommandIdentifier_ == std::numeric_limits<std::uint64_t>::max()) {
        refusal = InjectorClientError::identifierOverflow();
    } else {
        identifier = nextCommandIdentifier_++;
        const bool recoverOrClose = std::holds_alternative<Recover>(kind) || std::holds_alternative<Close>(kind);
        if (transportTeardownInProgress_ || (closeRequested_ && !recoverOrClose)) {
            refusal = InjectorClientError::closing();
        }
    }
    if (refusal) {
        state.unlock();
        event.unlock();
        completion(failed(*refusal));
        return;
    }

    // Only one motion snapshot waits: a newer one replaces the last queued command when that is a
    // motion; one further back is kept and the newer one is the one superseded.
    Completion superseded;
    if (std::holds_alternative<Motion>(kind)) {
        const auto isMotion = [](const Command& c) { return std::holds_alternative<Motion>(c.kind); };
        if (!pending_.empty() && isMotion(pending_.back())) {
            pendingItemCount_ -= pending_.back().queuedItemCount;
            pendingByteCount_ -= pending_.back().queuedByteCount;
            superseded = std::move(pending_.back().completion);
            pending_.pop_back();
        } else if (std::any_of(pending_.begin(), pending_.end(), isMotion)) {
            state.unlock();
            event.unlock();
            completion(failed(InjectorClientError::motionSuperseded()));
            return;
        }
    }

    // Totals never come near the 64-bit range: each is bounded before it grows.
    const std::int64_t items = pendingItemCount_ + cost->items;
    const std::int64_t bytes = pendingByteCount_ + cost->bytes;
    if (items > maximumPendingItemCount || bytes > maximumPendingByteCount) {
        overflowTeardown(event, state, std::move(superseded), std::move(completion));
        return;
    }

    if (std::holds_alternative<Close>(kind)) closeRequested_ = true;
    if (std::holds_alternative<Arm>(kind) || std::holds_alternative<Close>(kind)) ++leaseCommands_;
    pending_.push_back(Command{identifier, std::move(kind), cost->items, cost->bytes, std::move(completion)});
    pendingItemCount_ = items;
    pendingByteCount_ = bytes;
    const bool idle = !current_.has_value();
    state.unlock();
    event.unlock();

    if (superseded) superseded(failed(InjectorClientError::motionSuperseded()));
    if (idle) pump();
}

void InjectorClient::overflowTeardown(std::unique_lock<std::recursive_mutex>& event,
                                      std::unique_lock<std::mutex>& state, Completion superseded,
                                      Completion overflowing) {
    CompletionList outstanding = takeOutstanding();
    resetHelperMirror();
    markCleanupUncertain();
    closeRequested_ = false;
    transportTeardownInProgress_ = true;
    state.unlock();
    event.unlock();

    tearDownTransport();

    if (superseded) superseded(failed(InjectorClientError::motionSuperseded()));
    for (auto& completion : outstanding) completion(failed(InjectorClientError::cleanupUncertain()));
    overflowing(failed(InjectorClientError::queueOverflow()));
}

void InjectorClient::tearDownTransport() {
    transport_->disconnect();
    std::lock_guard event(eventLock_);
    std::lock_guard state(lock_);
    transportTeardownInProgress_ = false;
}

InjectorClient::CompletionList InjectorClient::takeOutstanding() {
    CompletionList taken;
    taken.reserve(pending_.size() + 1);
    if (current_) taken.push_back(std::move(current_->command.completion));
    for (auto& command : pending_) taken.push_back(std::move(command.completion));
    current_.reset();
    pending_.clear();
    pendingItemCount_ = 0;
    pendingByteCount_ = 0;
    return taken;
}

void InjectorClient::pump() {
    for (;;) {
        std::unique_lock state(lock_);
        if (current_ || pending_.empty()) return;
        Command command = std::move(pending_.front());
        pending_.pop_front();
        pendingItemCount_ -= command.queuedItemCount;
        pendingByteCount_ -= command.queuedByteCount;

        if (auto error = validationError(command.kind)) {
            if (std::holds_alternative<Close>(command.kind)) closeRequested_ = false;
            state.unlock();
            command.completion(failed(*error));
            continue;
        }

        const bool twoStep = std::holds_alternative<SelfTest>(command.kind) ||
                             std::holds_alternative<Recover>(command.kind);
        const std::uint64_t identifier = command.identifier;
        const CommandKind kind = command.kind;
        // From here the helper may post what it is sent, even if no reply ever comes.
        std::set<InputControl> releases;
        std::visit(Overloaded{
                       [&](const Batch& k) {
                           for (const auto& event : k.events) noteSent(event, releases);
                           noteReliableSent(k.events.front().fence);
                       },
                       [&](const PointerBarrier& k) {
                           noteSent(k.operation.event(), releases);
                           noteReliableSent(k.operation.event().fence);
                       },
                       [&](const ScrollBoundary& k) {
                           noteSent(k.operation.event(), releases);
                           noteReliableSent(k.operation.event().fence);
                       },
                       [](const auto&) {},
                   },
                   kind);
        current_ = CurrentCommand{std::move(command), twoStep ? CommandStage::postEventAccess : CommandStage::single,
                                  std::move(releases)};
        state.unlock();
        dispatch(identifier, kind);
        return;
    }
}

// MARK: Checks before sending

std::optional<InjectorClientError> InjectorClient::expiryError() {
    if (!installedFenceExpiresAt_ || clock_->now() >= *installedFenceExpiresAt_) {
        markCleanupUncertain();
        return InjectorClientError::deadlineExpired();
    }
    return std::nullopt;
}

std::optional<InjectorClientError> InjectorClient::validationErrorForOrderedMotionOperation(
    const LeaseFenceIdentity& fence) {
    if (!connected_) return InjectorClientError::notConnected();
    if (cleanupUncertain_) return InjectorClientError::cleanupUncertain();
    if (!installedFence_ || *installedFence_ != fence) return InjectorClientError::noInstalledFence();
    return expiryError();
}

std::optional<InjectorClientError> InjectorClient::validationError(const CommandKind& kind) {
    const bool recoverOrClose = std::holds_alternative<Recover>(kind) || std::holds_alternative<Close>(kind);
    if (closeRequested_ && !recoverOrClose) return InjectorClientError::closing();
    return std::visit(
        Overloaded{
            [&](const Bind&) -> std::optional<InjectorClientError> {
                if (!connected_) return InjectorClientError::notConnected();
                if (cleanupUncertain_) return InjectorClientError::cleanupUncertain();
                return std::nullopt;
            },
            [&](const Batch& k) -> std::optional<InjectorClientError> {
                // Queued batches passed the codec: never empty, one fence.
                return validationErrorForOrderedMotionOperation(k.events.front().fence);
            },
            [&](const Motion& k) -> std::optional<InjectorClientError> {
                const MotionSnapshot& snapshot = k.snapshot.snapshot;
                if (auto error = validationErrorForOrderedMotionOperation(snapshot.fence())) return error;
                if (motionInputStateVersion_ && *motionInputStateVersion_ > snapshot.inputStateVersion()) {
                    return InjectorClientError::invalidMotionOperation();
                }
                if (MotionWatermark(snapshot.sequence()) <= acceptedMotionWatermark_) {
                    return InjectorClientError::invalidMotionOperation();
                }
                return std::nullopt;
            },
            [&](const PointerBarrier& k) { return validationErrorForOrderedMotionOperation(k.operation.event().fence); },
            [&](const ScrollBoundary& k) { return validationErrorForOrderedMotionOperation(k.operation.event().fence); },
            [&](const Arm& k) -> std::optional<InjectorClientError> {
                if (!connected_) return InjectorClientError::notConnected();
                if (cleanupUncertain_) return InjectorClientError::cleanupUncertain();
                if (!controllerSessionID_) return InjectorClientError::controllerSessionRequired();
                if (k.fence.sessionID != *controllerSessionID_) return InjectorClientError::controllerSessionMismatch();
                if (clock_->now() >= k.expiresAt) return InjectorClientError::deadlineExpired();
                return std::nullopt;
            },
            [&](const SelfTest&) -> std::optional<InjectorClientError> {
                if (!connected_) return InjectorClientError::notConnected();
                if (installedFence_) return InjectorClientError::closing();
                return std::nullopt;
            },
            [&](const Recover&) -> std::optional<InjectorClientError> {
                if (!connected_) return InjectorClientError::notConnected();
                if (!cleanupUncertain_) return InjectorClientError::cleanupUncertain();
                if (installedFence_) return InjectorClientError::closing();
                return std::nullopt;
            },
            [&](const Connect&) -> std::optional<InjectorClientError> {
                if (connected_) return InjectorClientError::alreadyConnected();
                return std::nullopt;
            },
            [&](const Close&) -> std::optional<InjectorClientError> {
                if (!connected_) return InjectorClientError::cleanupUncertain();
                return std::nullopt;
            },
        },
        kind);
}

// MARK: Sending

void InjectorClient::dispatch(std::uint64_t identifier, const CommandKind& kind) {
    const std::weak_ptr<InjectorClient> weak = weak_from_this();
    if (std::holds_alternative<Connect>(kind)) {
        auto started = transport_->connectTrackingLoss(
            [weak, identifier](std::uint64_t generation, InjectorIPCClientResult result) {
                if (auto self = weak.lock()) self->receiveConnect(std::move(result), generation, identifier);
            });
        if (!started) failConnect(identifier, started.error());
        return;
    }
    auto request = std::visit(
        Overloaded{
            [](const Bind& k) { return InjectorIPCRequest::beginControllerSession(k.sessionID); },
            [](const Batch& k) { return InjectorIPCRequest::reliableBatch(k.events); },
            [](const Motion& k) { return InjectorIPCRequest::motionSnapshot(k.snapshot); },
            [](const PointerBarrier& k) { return InjectorIPCRequest::pointerBarrier(k.operation); },
            [](const ScrollBoundary& k) { return InjectorIPCRequest::scrollBoundary(k.operation); },
            [](const Arm& k) { return InjectorIPCRequest::arm(k.fence, k.expiresAt.nanoseconds); },
            [](const SelfTest& k) { return InjectorIPCRequest::checkPostEventAccess(k.requestAccess); },
            [](const Recover& k) { return InjectorIPCRequest::checkPostEventAccess(k.requestAccess); },
            [](const Connect&) { return InjectorIPCRequest::status(); },
            [](const Close&) { return InjectorIPCRequest::requestClose(); },
        },
        kind);
    send(identifier, std::move(request));
}

void InjectorClient::send(std::uint64_t identifier, InjectorIPCRequest request) {
    const std::weak_ptr<InjectorClient> weak = weak_from_this();
    transport_->send(std::move(request), [weak, identifier](InjectorIPCClientResult result) {
        if (auto self = weak.lock()) self->receive(std::move(result), identifier);
    });
}

// MARK: Replies

void InjectorClient::receive(InjectorIPCClientResult result, std::uint64_t commandIdentifier) {
    std::lock_guard event(eventLock_);
    bool stateAffecting;
    {
        std::lock_guard state(lock_);
        if (!current_ || current_->command.identifier != commandIdentifier) return;  // already completed
        stateAffecting = isStateAffecting(current_->command.kind);
    }
    if (!result) {
        failCurrent(commandIdentifier, InjectorClientError::transport(result.error()), stateAffecting, true);
    } else {
        handleResponse(*result, commandIdentifier);
    }
}

void InjectorClient::receiveConnect(InjectorIPCClientResult result, std::uint64_t generation,
                                    std::uint64_t commandIdentifier) {
    std::lock_guard event(eventLock_);
    {
        std::lock_guard state(lock_);
        if (!current_ || current_->command.identifier != commandIdentifier ||
            generation <= highestObservedTransportGeneration_) {
            return;
        }
    }
    if (!result) {
        failConnect(commandIdentifier, result.error());
        return;
    }
    {
        std::lock_guard state(lock_);
        if (!current_ || current_->command.identifier != commandIdentifier) return;
        highestObservedTransportGeneration_ = generation;
        activeTransportGeneration_ = generation;
    }
    handleResponse(*result, commandIdentifier);
}

void InjectorClient::failConnect(std::uint64_t commandIdentifier, InjectorIPCClientError error) {
    std::lock_guard event(eventLock_);
    std::unique_lock state(lock_);
    if (!current_ || current_->command.identifier != commandIdentifier) return;
    resetHelperMirror();
    Completion completion = std::move(current_->command.completion);
    current_.reset();
    state.unlock();
    completion(failed(InjectorClientError::transport(error)));
    pump();
}

void InjectorClient::failCurrent(std::uint64_t commandIdentifier, InjectorClientError error, bool markUncertain,
                                 bool connectionLost) {
    std::unique_lock state(lock_);
    if (!current_ || current_->command.identifier != commandIdentifier) return;
    if (markUncertain) markCleanupUncertain();
    if (connectionLost) resetHelperMirror();
    if (std::holds_alternative<Close>(current_->command.kind)) closeRequested_ = false;
    Completion completion = std::move(current_->command.completion);
    current_.reset();
    state.unlock();
    completion(failed(markUncertain ? InjectorClientError::cleanupUncertain() : std::move(error)));
    pump();
}

void InjectorClient::handleResponse(const InjectorIPCResponse& response, std::uint64_t commandIdentifier) {
    std::unique_lock state(lock_);
    if (!current_ || current_->command.identifier != commandIdentifier) return;
    Verdict verdict = judge(response, *current_);
    if (verdict.next) {
        state.unlock();
        send(commandIdentifier, std::move(*verdict.next));
        return;
    }
    if (std::holds_alternative<Close>(current_->command.kind)) closeRequested_ = false;
    Completion completion = std::move(current_->command.completion);
    current_.reset();
    state.unlock();
    completion(std::move(*verdict.result));
    pump();
}

InjectorClient::Verdict InjectorClient::mismatch(const CommandKind& kind) {
    if (isStateAffecting(kind)) {
        markCleanupUncertain();
        return {failed(InjectorClientError::cleanupUncertain()), std::nullopt};
    }
    return {failed(InjectorClientError::unexpectedResponse()), std::nullopt};
}

bool InjectorClient::fenceIsValid(const LeaseFenceIdentity& fence, ContinuousInstant now) const {
    return installedFence_ == fence && installedFenceExpiresAt_ && now < *installedFenceExpiresAt_;
}

InjectorClient::Verdict InjectorClient::judge(const InjectorIPCResponse& response, CurrentCommand& current) {
    const CommandKind& kind = current.command.kind;
    const auto complete = [](InjectorClientResult result) { return Verdict{std::move(result), std::nullopt}; };
    const auto uncertain = [&] {
        markCleanupUncertain();
        return complete(failed(InjectorClientError::cleanupUncertain()));
    };

    if (const auto* failure = std::get_if<InjectorIPCResponse::Failure>(&response.value)) {
        using enum InjectorIPCFailureCode;
        const bool helperUncertain = failure->code == postFailed || failure->code == cleanupUncertain ||
                                     failure->code == permissionDeniedOrRestricted ||
                                     failure->code == selfTestRequired;
        // A refusal at admission posts nothing of the item: the helper admits all of it or none.
        const bool refusedWhole = rawValue(failure->code) <= rawValue(queueOverflow);
        const bool reliable = std::holds_alternative<Batch>(kind) || std::holds_alternative<PointerBarrier>(kind) ||
                              std::holds_alternative<ScrollBoundary>(kind);
        if (reliable && refusedWhole) reliableAwaitingAnswer_.reset();
        if (isStateAffecting(kind) || helperUncertain) return uncertain();
        return complete(failed(InjectorClientError::helper(failure->code)));
    }

    const ContinuousInstant now = clock_->now();
    const auto accessCheck = [&](CommandStage next, InjectorIPCRequest request) -> std::optional<Verdict> {
        const auto* access = std::get_if<InjectorIPCResponse::PostEventAccess>(&response.value);
        if (!access) return std::nullopt;
        if (access->result == InjectorIPCPostEventAccessResult::granted) {
            current.stage = next;
            return Verdict{std::nullopt, std::move(request)};
        }
        markCleanupUncertain();
        return complete(failed(InjectorClientError::helper(InjectorIPCFailureCode::permissionDeniedOrRestricted)));
    };

    std::optional<Verdict> verdict = std::visit(
        Overloaded{
            [&](const Connect&) -> std::optional<Verdict> {
                const auto* reply = std::get_if<InjectorIPCResponse::Status>(&response.value);
                if (!reply) return std::nullopt;
                const InjectorIPCStatus& s = reply->status;
                connected_ = true;
                helperInstanceID_ = s.helperInstanceID;
                helperProtocolRevision_ = s.protocolRevision;
                helperServicePhase_ = s.phase;
                helperControllerSessionBound_ = s.controllerSessionBound;
                controllerSessionID_.reset();
                forgetFence();
                if (s.recoveryRequired) cleanupUncertain_ = true;
                return complete(InjectorClientReceipt::connected(s));
            },
            [&](const Bind& k) -> std::optional<Verdict> {
                const auto* reply = std::get_if<InjectorIPCResponse::ControllerSessionBound>(&response.value);
                if (!reply) return std::nullopt;
                if (!reply->bound) return complete(failed(InjectorClientError::controllerSessionMismatch()));
                controllerSessionID_ = k.sessionID;
                return complete(InjectorClientReceipt::controllerSessionBound(k.sessionID));
            },
            [&](const Batch& k) -> std::optional<Verdict> {
                const auto* reply = std::get_if<InjectorIPCResponse::BatchAccepted>(&response.value);
                if (!reply) return std::nullopt;
                const LeaseFenceIdentity& fence = k.events.front().fence;
                const auto& r = reply->result;
                if (r.fence() != fence || r.lastAcceptedSequence() != k.events.back().sequence ||
                    r.acceptedEventCount() != k.events.size() || !fenceIsValid(fence, now)) {
                    return std::nullopt;
                }
                notePosted(k.events.back(), current.releasesSent);
                return complete(
                    InjectorClientReceipt::batchAccepted(fence, static_cast<std::int64_t>(k.events.size())));
            },
            [&](const Motion& k) -> std::optional<Verdict> {
                const auto* reply = std::get_if<InjectorIPCResponse::MotionAccepted>(&response.value);
                if (!reply) return std::nullopt;
                const MotionSnapshot& m = k.snapshot.snapshot;
                const auto& r = reply->receipt;
                if (r.fence() != m.fence() || r.inputStateVersion() != m.inputStateVersion() ||
                    r.acceptedMotionWatermark() < MotionWatermark(m.sequence()) ||
                    r.acceptedMotionWatermark() < acceptedMotionWatermark_ || !fenceIsValid(m.fence(), now)) {
                    return std::nullopt;
                }
                acceptedMotionWatermark_ = r.acceptedMotionWatermark();
                motionInputStateVersion_ = r.inputStateVersion();
                return complete(InjectorClientReceipt::motionAccepted(r));
            },
            [&](const PointerBarrier& k) -> std::optional<Verdict> {
                const auto* reply = std::get_if<InjectorIPCResponse::PointerBarrierAccepted>(&response.value);
                if (!reply) return std::nullopt;
                const auto& op = k.operation;
                const auto& r = reply->receipt;
                if (r.fence != op.event().fence || r.lastAcceptedReliableSequence != op.event().sequence ||
                    r.closedInputStateVersion != op.closure().inputStateVersion() ||
                    r.acceptedMotionWatermark != op.closure().watermark() || !fenceIsValid(op.event().fence, now)) {
                    return std::nullopt;
                }
                acceptedMotionWatermark_ = r.acceptedMotionWatermark;
                motionInputStateVersion_ = op.event().inputStateVersion;
                notePosted(op.event(), current.releasesSent);
                return complete(InjectorClientReceipt::pointerBarrierAccepted(r));
            },
            [&](const ScrollBoundary& k) -> std::optional<Verdict> {
                const auto* reply = std::get_if<InjectorIPCResponse::ScrollBoundaryAccepted>(&response.value);
                if (!reply) return std::nullopt;
                const auto& op = k.operation;
                const auto& r = reply->receipt;
                if (r.fence != op.event().fence || r.lastAcceptedReliableSequence != op.event().sequence ||
                    r.inputStateVersion != op.event().inputStateVersion ||
                    r.acceptedMotionWatermark != op.closure().watermark() || !fenceIsValid(op.event().fence, now)) {
                    return std::nullopt;
                }
                acceptedMotionWatermark_ = r.acceptedMotionWatermark;
                motionInputStateVersion_ = r.inputStateVersion;
                notePosted(op.event(), current.releasesSent);
                return complete(InjectorClientReceipt::scrollBoundaryAccepted(r));
            },
            [&](const Arm& k) -> std::optional<Verdict> {
                const auto* reply = std::get_if<InjectorIPCResponse::Armed>(&response.value);
                if (!reply || reply->fence != k.fence || now >= k.expiresAt) return std::nullopt;
                if (closeRequested_) return complete(failed(InjectorClientError::closing()));
                if (!installedFence_ || installedFence_->sessionID != k.fence.sessionID ||
                    installedFence_->epoch != k.fence.epoch) {
                    acceptedMotionWatermark_ = MotionWatermark::virgin;
                    motionInputStateVersion_.reset();
                }
                installedFence_ = k.fence;
                installedFenceExpiresAt_ = k.expiresAt;
                return complete(InjectorClientReceipt::fenceInstalled(k.fence, k.expiresAt));
            },
            [&](const Close&) -> std::optional<Verdict> {
                const auto* reply = std::get_if<InjectorIPCResponse::Closed>(&response.value);
                if (!reply) return std::nullopt;
                forgetFence();
                closeRequested_ = false;
                if (reply->cleanup == CleanupResult::uncertain) cleanupUncertain_ = true;
                if (reply->cleanup == CleanupResult::clean) mayBeHeld_.clear();
                return complete(InjectorClientReceipt::closed(reply->cleanup));
            },
            [&](const SelfTest&) -> std::optional<Verdict> {
                if (current.stage == CommandStage::postEventAccess) {
                    return accessCheck(CommandStage::selfTest, InjectorIPCRequest::runSelfTest(false));
                }
                const auto* reply = std::get_if<InjectorIPCResponse::SelfTest>(&response.value);
                if (!reply || reply->result != InjectorIPCSelfTestResult::passed) return std::nullopt;
                return complete(InjectorClientReceipt::selfTestPassed());
            },
            [&](const Recover&) -> std::optional<Verdict> {
                switch (current.stage) {
                case CommandStage::postEventAccess:
                    return accessCheck(CommandStage::recoverySweep, InjectorIPCRequest::beginRecoverySweep());
                case CommandStage::recoverySweep: {
                    const auto* reply = std::get_if<InjectorIPCResponse::RecoverySweepFinished>(&response.value);
                    if (!reply) return std::nullopt;
                    if (reply->cleanup == CleanupResult::uncertain) return uncertain();
                    current.stage = CommandStage::recoverySelfTest;
                    return Verdict{std::nullopt, InjectorIPCRequest::runSelfTest(false)};
                }
                default: {
                    const auto* reply = std::get_if<InjectorIPCResponse::SelfTest>(&response.value);
                    if (!reply || reply->result != InjectorIPCSelfTestResult::passed) return std::nullopt;
                    cleanupUncertain_ = false;
                    forgetFence();
                    mayBeHeld_.clear();
                    return complete(InjectorClientReceipt::recoveryVerified());
                }
                }
            },
        },
        kind);
    if (verdict) return std::move(*verdict);
    return mismatch(kind);
}

// MARK: Connection loss and disconnect

void InjectorClient::transportConnectionLost(std::uint64_t generation) {
    std::lock_guard event(eventLock_);
    std::unique_lock state(lock_);
    const bool believed = activeTransportGeneration_
                              ? *activeTransportGeneration_ == generation
                              : current_ && std::holds_alternative<Connect>(current_->command.kind) &&
                                    generation > highestObservedTransportGeneration_;
    if (!believed) return;
    highestObservedTransportGeneration_ = std::max(highestObservedTransportGeneration_, generation);
    resetHelperMirror();
    markCleanupUncertain();
    closeRequested_ = false;
    CompletionList outstanding = takeOutstanding();
    // The helper may be gone with them held; a release of what it no longer holds changes nothing.
    const std::vector<InputControl> held(mayBeHeld_.begin(), mayBeHeld_.end());
    mayBeHeld_.clear();
    state.unlock();
    if (releaser_ && !held.empty()) releaser_->release(held);
    for (auto& completion : outstanding) completion(failed(InjectorClientError::cleanupUncertain()));
}

void InjectorClient::disconnect() {
    std::unique_lock event(eventLock_);
    std::unique_lock state(lock_);
    resetHelperMirror();
    markCleanupUncertain();
    closeRequested_ = false;
    transportTeardownInProgress_ = true;
    CompletionList outstanding = takeOutstanding();
    state.unlock();
    event.unlock();

    tearDownTransport();

    for (auto& completion : outstanding) completion(failed(InjectorClientError::cleanupUncertain()));
}

bool InjectorClient::disconnectHelperIfSafelyIdle(const SessionID& expectedHelperInstanceID,
                                                  std::uint16_t expectedProtocolRevision) {
    {
        std::lock_guard event(eventLock_);
        std::lock_guard state(lock_);
        const bool safelyIdle = connected_ && helperInstanceID_ == expectedHelperInstanceID &&
                                helperProtocolRevision_ == expectedProtocolRevision &&
                                helperServicePhase_ == InjectorIPCServicePhase::idle &&
                                !helperControllerSessionBound_ && !controllerSessionID_ && !installedFence_ &&
                                !installedFenceExpiresAt_ && !current_ && pending_.empty() &&
                                pendingItemCount_ == 0 && pendingByteCount_ == 0 && !closeRequested_ &&
                                !transportTeardownInProgress_;
        if (!safelyIdle) return false;
        resetHelperMirror();
        markCleanupUncertain();
        transportTeardownInProgress_ = true;
    }
    tearDownTransport();
    return true;
}

// MARK: State steps

void InjectorClient::forgetFence() {
    installedFence_.reset();
    installedFenceExpiresAt_.reset();
    acceptedMotionWatermark_ = MotionWatermark::virgin;
    motionInputStateVersion_.reset();
}

void InjectorClient::markCleanupUncertain() {
    cleanupUncertain_ = true;
    forgetFence();
}

void InjectorClient::resetHelperMirror() {
    connected_ = false;
    helperInstanceID_.reset();
    helperProtocolRevision_.reset();
    helperServicePhase_.reset();
    helperControllerSessionBound_ = false;
    controllerSessionID_.reset();
    forgetFence();
    activeTransportGeneration_.reset();
}

}  // namespace veltrin
