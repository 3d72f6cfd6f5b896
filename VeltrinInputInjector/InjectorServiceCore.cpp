#include "VeltrinInputInjector/InjectorServiceCore.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

namespace veltrin {

namespace {

constexpr std::uint64_t maximumU64 = std::numeric_limits<std::uint64_t>::max();

bool scrollPressesOrContinues(const ScrollInput& scroll) {
    const ScrollPhase phase = scroll.phase();
    const MomentumPhase momentum = scroll.momentumPhase();
    return phase == ScrollPhase::began || phase == ScrollPhase::changed || phase == ScrollPhase::mayBegin ||
           momentum == MomentumPhase::began || momentum == MomentumPhase::changed;
}

}  // namespace

InjectorServiceCore::InjectorServiceCore(std::shared_ptr<const ContinuousTimeSource> clock,
                                         std::shared_ptr<InjectorEventSink> sink,
                                         std::shared_ptr<InjectorWatchdog> watchdog,
                                         std::shared_ptr<InjectorNonceSource> nonceSource, InjectorServiceLimits limits)
    : clock_(std::move(clock)),
      sink_(std::move(sink)),
      watchdog_(std::move(watchdog)),
      nonceSource_(std::move(nonceSource)),
      limits_(limits) {}

// ---------------------------------------------------------------------------
// State and arming
// ---------------------------------------------------------------------------

void InjectorServiceCore::installWorkAvailableHandler(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    workAvailableHandler_ = std::move(handler);
}

bool InjectorServiceCore::start() {
    std::lock_guard guard(lock_);
    if (phase_ != PhaseKind::notStarted) return false;
    beginUnconditionalSweepLocked(InjectorCloseReason::startup, CleanupPurpose::startup);
    return true;
}

InjectorServicePhase InjectorServiceCore::currentPhase() const {
    std::lock_guard guard(lock_);
    return publicPhaseLocked();
}

// The lock is tried every half millisecond rather than waited for with a timed lock: a timed
// wait on the steady clock takes the lock through pthread_mutex_clocklock, which
// ThreadSanitizer (g++ 12's) does not see, so every read under it would be reported as a race.
std::optional<InjectorServicePhase> InjectorServiceCore::currentPhase(std::chrono::nanoseconds within) const {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::unique_lock guard(lock_, std::try_to_lock);
    while (!guard.owns_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        guard.try_lock();
    }
    return publicPhaseLocked();
}

InjectorServicePhase InjectorServiceCore::publicPhaseLocked() const {
    switch (phase_) {
        case PhaseKind::notStarted: return InjectorServicePhase::notStarted();
        case PhaseKind::idle: return InjectorServicePhase::idle();
        case PhaseKind::active: return InjectorServicePhase::active(*fence_, *expiresAt_);
        case PhaseKind::closing: return InjectorServicePhase::closing(closing_.reason);
        case PhaseKind::selfTesting: return InjectorServicePhase::selfTesting();
        case PhaseKind::checkingPostEventAccess: return InjectorServicePhase::checkingPostEventAccess();
        case PhaseKind::shutdown: return InjectorServicePhase::shutdown();
    }
    return InjectorServicePhase::shutdown();
}

bool InjectorServiceCore::beginControllerSession(const SessionID& sessionID) {
    std::lock_guard guard(lock_);
    if (phase_ != PhaseKind::idle || recoveryState_ != RecoveryState::ready || !admissionLedger_.isNeutral() ||
        !postedLedger_.isNeutral() || !pendingPosts_.empty()) {
        return false;
    }
    if (controllerSessionID_ == sessionID) return true;
    controllerSessionID_ = sessionID;
    closedEpochWatermark_.reset();
    return true;
}

InjectorArmResult InjectorServiceCore::arm(const LeaseFenceIdentity& fence, ContinuousInstant expiresAt) {
    std::lock_guard guard(lock_);
    const ContinuousInstant now = clock_->now();
    if (phase_ == PhaseKind::active && now >= *expiresAt_) {
        beginClosingLocked(InjectorCloseReason::leaseExpired, false);
        return InjectorArmResult::rejected(InjectorServiceError::expiredDeadline());
    }
    if (expiresAt <= now) return InjectorArmResult::rejected(InjectorServiceError::expiredDeadline());
    if (expiresAt.nanoseconds == maximumU64 || expiresAt.nanoseconds - now.nanoseconds > maximumLeaseTTLNanoseconds) {
        return InjectorArmResult::rejected(InjectorServiceError::deadlineExceedsMaximumTTL());
    }

    switch (phase_) {
        case PhaseKind::notStarted: return InjectorArmResult::rejected(InjectorServiceError::notStarted());
        case PhaseKind::idle: {
            if (startupCleanupResult_ != CleanupResult::clean) {
                return InjectorArmResult::rejected(InjectorServiceError::startupCleanupUncertain());
            }
            if (recoveryState_ == RecoveryState::uncertain) {
                return InjectorArmResult::rejected(InjectorServiceError::cleanupUncertain());
            }
            if (recoveryState_ == RecoveryState::sweepVerifiedAwaitingSelfTest) {
                return InjectorArmResult::rejected(InjectorServiceError::selfTestRequired());
            }
            if (!admissionLedger_.isNeutral() || !postedLedger_.isNeutral() || !pendingPosts_.empty()) {
                return InjectorArmResult::rejected(InjectorServiceError::busy());
            }
            if (!controllerSessionID_) controllerSessionID_ = fence.sessionID;
            if (fence.sessionID != *controllerSessionID_) {
                return InjectorArmResult::rejected(InjectorServiceError::controllerSessionMismatch());
            }
            if (closedEpochWatermark_ && fence.epoch <= *closedEpochWatermark_) {
                return InjectorArmResult::rejected(InjectorServiceError::closedEpoch());
            }
            admissionLedger_.beginEpoch(fence.sessionID, fence.epoch);
            postedLedger_.beginEpoch(fence.sessionID, fence.epoch);
            lastReliableSequence_ = 0;
            admissionMotion_ = InjectorMotionTracker();
            postedMotion_ = InjectorMotionTracker();
            lastDedicatedOperation_.reset();
            fence_ = fence;
            expiresAt_ = expiresAt;
            phase_ = PhaseKind::active;
            armWatchdogLocked(expiresAt);
            return finishArmLocked(fence, expiresAt);
        }
        case PhaseKind::active: {
            if (clock_->now() >= *expiresAt_) {
                beginClosingLocked(InjectorCloseReason::leaseExpired, false);
                return InjectorArmResult::rejected(InjectorServiceError::expiredDeadline());
            }
            if (fence == *fence_) {
                if (expiresAt == *expiresAt_) return InjectorArmResult::alreadyArmed();
                return InjectorArmResult::rejected(InjectorServiceError::generationNotIncreasing());
            }
            if (fence.sessionID != fence_->sessionID || fence.epoch != fence_->epoch) {
                return InjectorArmResult::rejected(InjectorServiceError::fenceMismatch());
            }
            if (fence.generation <= fence_->generation) {
                return InjectorArmResult::rejected(InjectorServiceError::generationNotIncreasing());
            }
            // A renewal only once both sides have settled: nothing queued, no
            // motion held for a later anchor, posted motion level with admitted.
            if (!pendingPosts_.empty() || admissionMotion_.hasFuture() ||
                admissionMotion_.anchor().version != postedMotion_.anchor().version ||
                admissionMotion_.epochWatermark() != postedMotion_.epochWatermark()) {
                return InjectorArmResult::rejected(InjectorServiceError::pendingPosts());
            }
            fence_ = fence;
            expiresAt_ = expiresAt;
            armWatchdogLocked(expiresAt);
            return finishArmLocked(fence, expiresAt);
        }
        case PhaseKind::closing:
        case PhaseKind::selfTesting:
        case PhaseKind::checkingPostEventAccess: return InjectorArmResult::rejected(InjectorServiceError::busy());
        case PhaseKind::shutdown: return InjectorArmResult::rejected(InjectorServiceError::closed());
    }
    return InjectorArmResult::rejected(InjectorServiceError::closed());
}

void InjectorServiceCore::armWatchdogLocked(ContinuousInstant deadline) {
    watchdog_->cancel();
    // One step for the cancel, one for the new arming; a token that cannot take
    // both ends the lease and, after its cleanup, the helper.
    if (watchdogToken_ > maximumU64 - 2) {
        watchdogToken_ = maximumU64;
        beginClosingLocked(InjectorCloseReason::invalidEvent, true);
        return;
    }
    watchdogToken_ += 2;
    const std::uint64_t token = watchdogToken_;
    std::weak_ptr<InjectorServiceCore> weakCore = weak_from_this();
    watchdog_->arm(deadline, [weakCore, token] {
        if (auto core = weakCore.lock()) core->watchdogDidFire(token);
    });
}

InjectorArmResult InjectorServiceCore::finishArmLocked(const LeaseFenceIdentity& fence, ContinuousInstant deadline) {
    if (phase_ != PhaseKind::active || fence_ != fence || expiresAt_ != deadline) {
        return InjectorArmResult::rejected(InjectorServiceError::busy());
    }
    if (clock_->now() < deadline) return InjectorArmResult::armed();
    beginClosingLocked(InjectorCloseReason::leaseExpired, false);
    return InjectorArmResult::rejected(InjectorServiceError::expiredDeadline());
}

void InjectorServiceCore::advanceWatchdogTokenLocked() {
    if (watchdogToken_ < maximumU64) ++watchdogToken_;
}

std::uint64_t InjectorServiceCore::nextNonceLocked() {
    const std::uint64_t nonce = nonceSource_->nextNonce();
    return nonce == 0 ? 1 : nonce;
}

std::optional<LeaseFenceIdentity> InjectorServiceCore::currentFence() const {
    std::lock_guard guard(lock_);
    if (phase_ != PhaseKind::active) return std::nullopt;
    return fence_;
}

int InjectorServiceCore::queuedPostCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(pendingPosts_.size());
}

bool InjectorServiceCore::isLedgerNeutral() const {
    std::lock_guard guard(lock_);
    return admissionLedger_.isNeutral() && postedLedger_.isNeutral();
}

MotionWatermark InjectorServiceCore::currentMotionWatermark() const {
    std::lock_guard guard(lock_);
    return admissionMotion_.epochWatermark();
}

InjectorServiceCore::StateSnapshot InjectorServiceCore::stateSnapshot() const {
    std::lock_guard guard(lock_);
    return StateSnapshot{
        .phase = phase_,
        .closing = closing_,
        .fence = fence_,
        .expiresAt = expiresAt_,
        .lastReliableSequence = lastReliableSequence_,
        .admissionMotion = admissionMotion_,
        .postedMotion = postedMotion_,
        .lastDedicatedOperation = lastDedicatedOperation_,
        .admissionLedger = admissionLedger_,
        .postedLedger = postedLedger_,
        .pendingPosts = pendingPosts_,
        .pendingOrdinaryBytes = pendingOrdinaryBytes_,
        .startupCleanupResult = startupCleanupResult_,
        .lastCloseResult = lastCloseResult_,
        .lastRecoverySweepResult = lastRecoverySweepResult_,
        .recoveryState = recoveryState_,
        .controllerSessionID = controllerSessionID_,
        .closedEpochWatermark = closedEpochWatermark_,
        .watchdogToken = watchdogToken_,
        .nextSelfTestPermitRawValue = nextSelfTestPermitRawValue_,
        .activeSelfTestPermit = activeSelfTestPermit_,
        .shutdownRequestedDuringSelfTest = shutdownRequestedDuringSelfTest_,
        .nextPostEventAccessPermitRawValue = nextPostEventAccessPermitRawValue_,
        .activePostEventAccessPermit = activePostEventAccessPermit_,
        .shutdownRequestedDuringPostEventAccess = shutdownRequestedDuringPostEventAccess_,
    };
}

bool InjectorServiceCore::requiresRecovery() const {
    std::lock_guard guard(lock_);
    return recoveryState_ != RecoveryState::ready;
}

// ---------------------------------------------------------------------------
// Admission
// ---------------------------------------------------------------------------

std::optional<InjectorServiceError> InjectorServiceCore::validateAdmissionLocked(const LeaseFenceIdentity& fence) {
    if (phase_ != PhaseKind::active) {
        return phase_ == PhaseKind::shutdown ? InjectorServiceError::closed() : InjectorServiceError::busy();
    }
    if (fence != *fence_) return InjectorServiceError::fenceMismatch();
    if (clock_->now() < *expiresAt_) return std::nullopt;
    beginClosingLocked(InjectorCloseReason::leaseExpired, false);
    return InjectorServiceError::expiredDeadline();
}

std::optional<InjectorServiceError> InjectorServiceCore::checkSequenceLocked(ReliableSequence sequence) {
    if (lastReliableSequence_ == maximumU64) {
        return refuseLocked(InjectorCloseReason::reliableGap, InjectorServiceError::reliableSequenceOverflow());
    }
    const std::uint64_t expected = lastReliableSequence_ + 1;
    if (sequence.rawValue() != expected) {
        return refuseLocked(InjectorCloseReason::reliableGap,
                            InjectorServiceError::reliableGap(expected, sequence.rawValue()));
    }
    return std::nullopt;
}

InjectorServiceError InjectorServiceCore::refuseLocked(InjectorCloseReason reason, InjectorServiceError error) {
    beginClosingLocked(reason, false);
    return error;
}

InjectorServiceError InjectorServiceCore::refuseInvalidEventLocked() {
    return refuseLocked(InjectorCloseReason::invalidEvent, InjectorServiceError::invalidEvent());
}

std::optional<InjectorServiceError> InjectorServiceCore::commitAdmissionLocked(
    InjectorLedger&& ledger, InjectorMotionTracker&& tracker, const std::vector<InjectorPostCommand>& commands) {
    if (!canEnqueueCommandsLocked(commands)) {
        return refuseLocked(InjectorCloseReason::queueOverflow, InjectorServiceError::queueOverflow());
    }
    admissionLedger_ = std::move(ledger);
    admissionMotion_ = std::move(tracker);
    enqueueCommandsLocked(commands);
    return std::nullopt;
}

template <typename Last>
const Last* InjectorServiceCore::repeatOfLastOperationLocked(const decltype(Last::operation)& operation,
                                                             ReliableSequence sequence) const {
    if (!lastDedicatedOperation_) return nullptr;
    const auto* last = std::get_if<Last>(&*lastDedicatedOperation_);
    if (!last || !(last->operation == operation) || sequence.rawValue() != lastReliableSequence_) return nullptr;
    return last;
}

namespace {

// Every admission answers an expired lease with epochAborted and any other
// failure of the lease check with rejected.
template <typename Result>
Result leaseCheckFailure(const InjectorServiceError& error) {
    if (error == InjectorServiceError::expiredDeadline()) return Result::epochAborted(error);
    return Result::rejected(error);
}

// Records a motion post's metadata in the ledger copy and queues the post; false
// when the ledger refuses it (the admission is then invalid).
bool appendMotionPost(InjectorLedger& ledger, const InjectorMotionPost& post,
                      std::vector<InjectorPostCommand>& commands) {
    if (!ledger.applyMotionMetadata(post.fence, post.inputStateVersion, post.targetScrollTotal).isApplied()) {
        return false;
    }
    commands.push_back(InjectorPostCommand::ordinaryMotion(post));
    return true;
}

// Moves the tracker copy to the new input state and queues the motion it was
// holding for that state; false when the tracker or the ledger refuses.
bool appendAdvancedMotion(InjectorMotionTracker& tracker, InjectorLedger& ledger, InputStateVersion version,
                          std::vector<InjectorPostCommand>& commands) {
    auto advanced = tracker.advance(version, ledger.pendingButtons());
    if (!advanced) return true;
    if (advanced->isInvalid()) return false;
    const auto& post = advanced->accepted()->post;
    return !post || appendMotionPost(ledger, *post, commands);
}

}  // namespace

InjectorAdmissionResult InjectorServiceCore::enqueueOrdinary(const TaggedInputEvent& event) {
    std::lock_guard guard(lock_);
    using Result = InjectorAdmissionResult;
    if (auto error = validateAdmissionLocked(event.fence)) return leaseCheckFailure<Result>(*error);
    if (auto error = checkSequenceLocked(event.sequence)) return Result::epochAborted(*error);

    const auto invalid = [&] { return Result::epochAborted(refuseInvalidEventLocked()); };
    InjectorLedger ledger = admissionLedger_;
    InjectorMotionTracker tracker = admissionMotion_;
    if (!ledger.apply(event).isApplied()) return invalid();
    std::vector<InjectorPostCommand> commands{InjectorPostCommand::ordinaryInput(event)};
    if (event.inputStateVersion != tracker.anchor().version) {
        // Motion already received for the new state follows the event that made it.
        if (!appendAdvancedMotion(tracker, ledger, event.inputStateVersion, commands)) return invalid();
    }
    if (auto error = commitAdmissionLocked(std::move(ledger), std::move(tracker), commands)) {
        return Result::epochAborted(*error);
    }
    lastReliableSequence_ = event.sequence.rawValue();
    return Result::accepted();
}

InjectorMotionAdmissionResult InjectorServiceCore::enqueueMotion(const ReceivedMotionSnapshot& snapshot) {
    std::lock_guard guard(lock_);
    using Result = InjectorMotionAdmissionResult;
    if (auto error = validateAdmissionLocked(snapshot.snapshot.fence())) return leaseCheckFailure<Result>(*error);

    const auto invalid = [&] { return Result::epochAborted(refuseInvalidEventLocked()); };
    InjectorMotionTracker tracker = admissionMotion_;
    InjectorLedger ledger = admissionLedger_;
    auto outcome = tracker.accept(snapshot, admissionLedger_.pendingButtons());
    if (outcome.isInvalid()) return invalid();
    std::vector<InjectorPostCommand> commands;
    if (const auto& post = outcome.accepted()->post) {
        if (!appendMotionPost(ledger, *post, commands)) return invalid();
    }
    if (auto error = commitAdmissionLocked(std::move(ledger), std::move(tracker), commands)) {
        return Result::epochAborted(*error);
    }
    return Result::accepted(outcome.accepted()->acceptance);
}

InjectorPointerBarrierAdmissionResult InjectorServiceCore::enqueuePointerBarrier(const PointerBarrierOperation& operation) {
    std::lock_guard guard(lock_);
    using Result = InjectorPointerBarrierAdmissionResult;
    const TaggedInputEvent& event = operation.event();
    if (auto error = validateAdmissionLocked(event.fence)) return leaseCheckFailure<Result>(*error);
    // An identical repeat of the last item gets the same answer.
    if (const auto* last = repeatOfLastOperationLocked<LastPointerOperation>(operation, event.sequence)) {
        return Result::accepted(last->acceptance);
    }
    if (auto error = checkSequenceLocked(event.sequence)) return Result::epochAborted(*error);

    const auto invalid = [&] { return Result::epochAborted(refuseInvalidEventLocked()); };
    InjectorMotionTracker tracker = admissionMotion_;
    InjectorLedger ledger = admissionLedger_;
    auto closed = tracker.close(operation.closure(), event.fence, admissionLedger_.pendingButtons(), event);
    if (closed.isInvalid()) return invalid();
    // The barrier event rides on the post and reaches the posted ledger with it.
    std::vector<InjectorPostCommand> commands;
    if (!appendMotionPost(ledger, closed.accepted()->post, commands)) return invalid();
    if (!ledger.apply(event).isApplied()) return invalid();
    if (auto error = commitAdmissionLocked(std::move(ledger), std::move(tracker), commands)) {
        return Result::epochAborted(*error);
    }
    lastReliableSequence_ = event.sequence.rawValue();
    const InjectorPointerBarrierAcceptance acceptance{event.sequence, operation.closure().inputStateVersion(),
                                                      operation.closure().watermark()};
    lastDedicatedOperation_ = LastPointerOperation{operation, acceptance};
    return Result::accepted(acceptance);
}

InjectorScrollBoundaryAdmissionResult InjectorServiceCore::enqueueScrollBoundary(const ScrollBoundaryOperation& operation) {
    std::lock_guard guard(lock_);
    using Result = InjectorScrollBoundaryAdmissionResult;
    const TaggedInputEvent& event = operation.event();
    if (auto error = validateAdmissionLocked(event.fence)) return leaseCheckFailure<Result>(*error);
    if (const auto* last = repeatOfLastOperationLocked<LastScrollOperation>(operation, event.sequence)) {
        return Result::accepted(last->acceptance);
    }
    if (auto error = checkSequenceLocked(event.sequence)) return Result::epochAborted(*error);

    const auto invalid = [&] { return Result::epochAborted(refuseInvalidEventLocked()); };
    InjectorMotionTracker tracker = admissionMotion_;
    InjectorLedger ledger = admissionLedger_;
    auto closed = tracker.close(operation.closure(), event.fence, admissionLedger_.pendingButtons(), std::nullopt);
    if (closed.isInvalid()) return invalid();
    std::vector<InjectorPostCommand> commands;
    if (!appendMotionPost(ledger, closed.accepted()->post, commands)) return invalid();
    if (!ledger.apply(event).isApplied()) return invalid();
    commands.push_back(InjectorPostCommand::ordinaryInput(event));
    if (!appendAdvancedMotion(tracker, ledger, event.inputStateVersion, commands)) return invalid();
    if (auto error = commitAdmissionLocked(std::move(ledger), std::move(tracker), commands)) {
        return Result::epochAborted(*error);
    }
    lastReliableSequence_ = event.sequence.rawValue();
    const InjectorScrollBoundaryAcceptance acceptance{event.sequence, event.inputStateVersion,
                                                      operation.closure().watermark()};
    lastDedicatedOperation_ = LastScrollOperation{operation, acceptance};
    return Result::accepted(acceptance);
}

// ---------------------------------------------------------------------------
// Post queue and posting turns
// ---------------------------------------------------------------------------

std::int64_t InjectorServiceCore::cost(const InjectorPostCommand& command) {
    switch (command.kind()) {
        case InjectorPostCommand::Case::ordinaryMotion: return motionPostCost;
        case InjectorPostCommand::Case::ordinaryInput:
            switch (std::get<InjectorPostCommand::OrdinaryInput>(command.value).event.event.kind()) {
                case InputEvent::Case::keyDown:
                case InputEvent::Case::keyUp:
                case InputEvent::Case::flagsChanged:
                case InputEvent::Case::mouseButtonDown:
                case InputEvent::Case::mouseButtonUp: return controlEventCost;
                case InputEvent::Case::mouseMoved:
                case InputEvent::Case::pointerBarrier: return pointerEventCost;
                case InputEvent::Case::scrollDelta:
                case InputEvent::Case::scrollBoundary: return scrollEventCost;
            }
            return scrollEventCost;
        case InjectorPostCommand::Case::cleanup:
        case InjectorPostCommand::Case::selfTest: return 0;
    }
    return 0;
}

bool InjectorServiceCore::canEnqueueCommandsLocked(const std::vector<InjectorPostCommand>& commands) const {
    std::int64_t posts = 0;
    if (__builtin_add_overflow(static_cast<std::int64_t>(pendingPosts_.size()),
                               static_cast<std::int64_t>(commands.size()), &posts) ||
        posts > limits_.maximumQueuedPosts()) {
        return false;
    }
    std::int64_t total = 0;
    for (const auto& command : commands) {
        if (__builtin_add_overflow(total, cost(command), &total)) return false;
    }
    std::int64_t bytes = 0;
    return !__builtin_add_overflow(pendingOrdinaryBytes_, total, &bytes) && bytes <= limits_.maximumQueuedBytes();
}

bool InjectorServiceCore::enqueueCommandsLocked(const std::vector<InjectorPostCommand>& commands) {
    if (!canEnqueueCommandsLocked(commands)) return false;
    for (const auto& command : commands) {
        pendingOrdinaryBytes_ += cost(command);
        pendingPosts_.push_back(command);
    }
    return true;
}

bool InjectorServiceCore::ordinaryStillLeasedLocked(const LeaseFenceIdentity& fence) const {
    return phase_ == PhaseKind::active && fence == *fence_ && clock_->now() < *expiresAt_;
}

InjectorTurnResult InjectorServiceCore::processTurn() {
    std::lock_guard guard(lock_);
    if (phase_ == PhaseKind::active && clock_->now() >= *expiresAt_) {
        beginClosingLocked(InjectorCloseReason::leaseExpired, false);
    }
    const ContinuousInstant turnStart = clock_->now();
    int posted = 0;
    while (!pendingPosts_.empty()) {
        if (posted > 0) {
            const ContinuousInstant reading = clock_->now();
            if (reading < turnStart || reading.nanoseconds - turnStart.nanoseconds >= limits_.maximumTurnNanoseconds()) {
                break;
            }
        }
        InjectorPostCommand command = std::move(pendingPosts_.front());
        pendingPosts_.pop_front();
        switch (command.kind()) {
            case InjectorPostCommand::Case::cleanup:
            case InjectorPostCommand::Case::selfTest:
                if (phase_ != PhaseKind::closing) continue;
                break;
            case InjectorPostCommand::Case::ordinaryMotion: {
                pendingOrdinaryBytes_ = std::max<std::int64_t>(0, pendingOrdinaryBytes_ - motionPostCost);
                const auto& post = std::get<InjectorPostCommand::OrdinaryMotion>(command.value).post;
                if (!ordinaryStillLeasedLocked(post.fence)) {
                    beginClosingLocked(InjectorCloseReason::leaseExpired, false);
                    continue;
                }
                if (post.motionCreditExpiresAt && clock_->now() >= *post.motionCreditExpiresAt) {
                    if (!discardExpiredMotionLocked(post)) beginClosingLocked(InjectorCloseReason::invalidEvent, false);
                    continue;
                }
                break;
            }
            case InjectorPostCommand::Case::ordinaryInput: {
                pendingOrdinaryBytes_ = std::max<std::int64_t>(0, pendingOrdinaryBytes_ - cost(command));
                const auto& event = std::get<InjectorPostCommand::OrdinaryInput>(command.value).event;
                if (!ordinaryStillLeasedLocked(event.fence)) {
                    beginClosingLocked(InjectorCloseReason::leaseExpired, false);
                    continue;
                }
                break;
            }
        }
        const InjectorSinkResult result = sink_->perform(InjectorSinkEffect::post(command));
        handlePostResultLocked(command, result);
        if (++posted >= limits_.maximumPostsPerTurn()) break;
    }
    finalizeCleanupIfDrainedLocked();
    return InjectorTurnResult{posted, !pendingPosts_.empty(), publicPhaseLocked()};
}

bool InjectorServiceCore::discardExpiredMotionLocked(const InjectorMotionPost& post) {
    // A post carrying a reliable event cannot be dropped: the event must be posted.
    if (post.reliableMarker) return false;
    if (!postedMotion_.commitPosted(post)) return false;
    return postedLedger_.applyMotionMetadata(post.fence, post.inputStateVersion, post.targetScrollTotal).isApplied();
}

void InjectorServiceCore::handlePostResultLocked(const InjectorPostCommand& command, InjectorSinkResult result) {
    switch (command.kind()) {
        case InjectorPostCommand::Case::ordinaryInput: {
            const auto& event = std::get<InjectorPostCommand::OrdinaryInput>(command.value).event;
            if (result != InjectorSinkResult::posted) {
                applyConservativeFailedPostLocked(event);
                beginClosingLocked(InjectorCloseReason::postFailed, false);
                return;
            }
            if (!postedLedger_.apply(event).isApplied()) {
                beginClosingLocked(InjectorCloseReason::invalidEvent, false);
                return;
            }
            if (event.inputStateVersion != postedMotion_.anchor().version) {
                // The admission side queued any motion this yields already.
                auto advanced = postedMotion_.advance(event.inputStateVersion, postedLedger_.pendingButtons());
                if (advanced && advanced->isInvalid()) beginClosingLocked(InjectorCloseReason::invalidEvent, false);
            }
            return;
        }
        case InjectorPostCommand::Case::ordinaryMotion: {
            const auto& post = std::get<InjectorPostCommand::OrdinaryMotion>(command.value).post;
            if (result != InjectorSinkResult::posted) {
                applyConservativeFailedMotionLocked(post);
                beginClosingLocked(InjectorCloseReason::postFailed, false);
                return;
            }
            if (!postedMotion_.commitPosted(post) ||
                !postedLedger_.applyMotionMetadata(post.fence, post.inputStateVersion, post.targetScrollTotal)
                     .isApplied() ||
                (post.reliableMarker && !postedLedger_.apply(*post.reliableMarker).isApplied())) {
                beginClosingLocked(InjectorCloseReason::invalidEvent, false);
            }
            return;
        }
        case InjectorPostCommand::Case::cleanup: {
            if (phase_ != PhaseKind::closing) return;
            const auto& action = std::get<InjectorPostCommand::Cleanup>(command.value).action;
            if (action.kind() == InjectorCleanupPost::Case::probe) {
                closing_.probeObserved = result == InjectorSinkResult::probeObserved;
                if (result != InjectorSinkResult::probeObserved) closing_.cleanupFailed = true;
            } else if (result != InjectorSinkResult::posted) {
                closing_.cleanupFailed = true;
            }
            return;
        }
        case InjectorPostCommand::Case::selfTest: return;
    }
}

void InjectorServiceCore::applyConservativeFailedPostLocked(const TaggedInputEvent& event) {
    // What a failed post may have pressed (or kept going) stays held, so the
    // cleanup releases it; a failed release leaves the control held too.
    bool mayHold = false;
    switch (event.event.kind()) {
        case InputEvent::Case::keyDown:
        case InputEvent::Case::mouseButtonDown: mayHold = true; break;
        case InputEvent::Case::flagsChanged:
            mayHold = std::get<InputEvent::FlagsChanged>(event.event.value).payload.isDown;
            break;
        case InputEvent::Case::scrollDelta:
        case InputEvent::Case::scrollBoundary: mayHold = scrollPressesOrContinues(*event.event.scroll()); break;
        default: break;
    }
    if (mayHold) (void)postedLedger_.apply(event);
}

void InjectorServiceCore::applyConservativeFailedMotionLocked(const InjectorMotionPost& post) {
    if (post.targetScrollTotal) {
        (void)postedLedger_.applyMotionMetadata(post.fence, post.inputStateVersion, post.targetScrollTotal);
    }
}

// ---------------------------------------------------------------------------
// Closing, cleanup and recovery
// ---------------------------------------------------------------------------

std::vector<InjectorPostCommand> InjectorServiceCore::cleanupPosts(const InjectorReleasePlan& releasePlan,
                                                                   bool includeUnconditionalScrollCancel,
                                                                   std::uint64_t probeNonce) {
    std::vector<InjectorPostCommand> commands;
    commands.reserve(releasePlan.cancelledScrollSegments.size() + releasePlan.controls.size() + 2);
    if (includeUnconditionalScrollCancel) {
        commands.push_back(InjectorPostCommand::cleanup(InjectorCleanupPost::scrollCancel(std::nullopt)));
    }
    for (std::uint64_t token : releasePlan.cancelledScrollSegments) {
        commands.push_back(InjectorPostCommand::cleanup(InjectorCleanupPost::scrollCancel(token)));
    }
    for (const InputControl& control : releasePlan.controls) {
        if (const auto* button = std::get_if<MouseButtonNumber>(&control.value)) {
            commands.push_back(InjectorPostCommand::cleanup(InjectorCleanupPost::buttonUp(*button)));
        } else {
            commands.push_back(
                InjectorPostCommand::cleanup(InjectorCleanupPost::keyUp(std::get<InputKeyCode>(control.value))));
        }
    }
    commands.push_back(InjectorPostCommand::cleanup(InjectorCleanupPost::probe(probeNonce)));
    return commands;
}

void InjectorServiceCore::beginClosingLocked(InjectorCloseReason reason, bool terminateAfterClose) {
    if (phase_ == PhaseKind::closing) {
        if (terminateAfterClose) closing_.terminateAfterClose = true;
        return;
    }
    if (phase_ == PhaseKind::shutdown) return;

    watchdog_->cancel();
    advanceWatchdogTokenLocked();
    if (fence_ && controllerSessionID_ && fence_->sessionID == *controllerSessionID_ &&
        (!closedEpochWatermark_ || *closedEpochWatermark_ < fence_->epoch)) {
        closedEpochWatermark_ = fence_->epoch;
    }
    phase_ = PhaseKind::closing;
    closing_ = ClosingState{reason, CleanupPurpose::epoch, terminateAfterClose, false, false};
    sink_->perform(InjectorSinkEffect::stoppedAccepting(reason));

    const auto ordinary = std::count_if(pendingPosts_.begin(), pendingPosts_.end(),
                                        [](const InjectorPostCommand& c) { return c.isOrdinary(); });
    pendingPosts_.clear();
    pendingOrdinaryBytes_ = 0;
    sink_->perform(InjectorSinkEffect::flushed(static_cast<int>(ordinary)));

    fence_.reset();
    expiresAt_.reset();
    (void)admissionLedger_.releaseAll();
    const InjectorReleasePlan plan = postedLedger_.releaseAll();
    const std::uint64_t nonce = nextNonceLocked();
    for (auto& command : cleanupPosts(plan, false, nonce)) pendingPosts_.push_back(std::move(command));
}

void InjectorServiceCore::beginUnconditionalSweepLocked(InjectorCloseReason reason, CleanupPurpose purpose) {
    watchdog_->cancel();
    advanceWatchdogTokenLocked();
    phase_ = PhaseKind::closing;
    closing_ = ClosingState{reason, purpose, false, false, false};
    sink_->perform(InjectorSinkEffect::stoppedAccepting(reason));
    sink_->perform(InjectorSinkEffect::flushed(0));
    (void)admissionLedger_.releaseAll();
    (void)postedLedger_.releaseAll();
    const std::uint64_t nonce = nextNonceLocked();
    pendingPosts_.clear();
    for (auto& command : cleanupPosts(InjectorLedger::startupReleaseAll(), true, nonce)) {
        pendingPosts_.push_back(std::move(command));
    }
    pendingOrdinaryBytes_ = 0;
}

void InjectorServiceCore::finalizeCleanupIfDrainedLocked() {
    if (!pendingPosts_.empty() || phase_ != PhaseKind::closing) return;
    fence_.reset();
    expiresAt_.reset();
    lastReliableSequence_ = 0;
    admissionMotion_ = InjectorMotionTracker();
    postedMotion_ = InjectorMotionTracker();
    lastDedicatedOperation_.reset();

    const CleanupResult result =
        closing_.probeObserved && !closing_.cleanupFailed ? CleanupResult::clean : CleanupResult::uncertain;
    const bool clean = result == CleanupResult::clean;
    switch (closing_.purpose) {
        case CleanupPurpose::startup:
            startupCleanupResult_ = result;
            recoveryState_ = clean ? RecoveryState::ready : RecoveryState::uncertain;
            break;
        case CleanupPurpose::epoch:
            lastCloseResult_ = result;
            recoveryState_ = clean ? RecoveryState::ready : RecoveryState::uncertain;
            break;
        case CleanupPurpose::recoverySweep:
            lastRecoverySweepResult_ = result;
            if (clean) {
                startupCleanupResult_ = CleanupResult::clean;
                recoveryState_ = RecoveryState::sweepVerifiedAwaitingSelfTest;
            } else {
                recoveryState_ = RecoveryState::uncertain;
            }
            break;
    }
    phase_ = closing_.terminateAfterClose ? PhaseKind::shutdown : PhaseKind::idle;
    switch (closing_.purpose) {
        case CleanupPurpose::startup: sink_->perform(InjectorSinkEffect::startupFinished(result)); break;
        case CleanupPurpose::epoch: sink_->perform(InjectorSinkEffect::closed(result)); break;
        case CleanupPurpose::recoverySweep: sink_->perform(InjectorSinkEffect::recoverySweepFinished(result)); break;
    }
}

void InjectorServiceCore::watchdogDidFire(std::uint64_t token) {
    std::function<void()> handler;
    {
        std::lock_guard guard(lock_);
        if (token != watchdogToken_ || phase_ != PhaseKind::active || !expiresAt_) return;
        if (clock_->now() >= *expiresAt_) {
            beginClosingLocked(InjectorCloseReason::leaseExpired, false);
            handler = workAvailableHandler_;
        } else {
            armWatchdogLocked(*expiresAt_);  // early: wait again for the same expiry
        }
    }
    if (handler) handler();
}

void InjectorServiceCore::handleWake() {
    std::lock_guard guard(lock_);
    if (phase_ == PhaseKind::active && clock_->now() >= *expiresAt_) {
        beginClosingLocked(InjectorCloseReason::leaseExpired, false);
    }
}

void InjectorServiceCore::requestClose() {
    std::lock_guard guard(lock_);
    if (phase_ == PhaseKind::active) beginClosingLocked(InjectorCloseReason::requested, false);
}

bool InjectorServiceCore::beginRecoverySweep() {
    std::lock_guard guard(lock_);
    if (phase_ != PhaseKind::idle || !admissionLedger_.isNeutral() || !postedLedger_.isNeutral() ||
        !pendingPosts_.empty() || fence_) {
        return false;
    }
    lastRecoverySweepResult_.reset();
    beginUnconditionalSweepLocked(InjectorCloseReason::recoverySweep, CleanupPurpose::recoverySweep);
    return true;
}

void InjectorServiceCore::shutdown() {
    std::lock_guard guard(lock_);
    switch (phase_) {
        case PhaseKind::notStarted:
            watchdog_->cancel();
            advanceWatchdogTokenLocked();
            pendingPosts_.clear();
            pendingOrdinaryBytes_ = 0;
            phase_ = PhaseKind::shutdown;
            return;
        case PhaseKind::idle:
        case PhaseKind::active: beginClosingLocked(InjectorCloseReason::shutdown, true); return;
        case PhaseKind::closing: closing_.terminateAfterClose = true; return;
        case PhaseKind::selfTesting:
            watchdog_->cancel();
            advanceWatchdogTokenLocked();
            shutdownRequestedDuringSelfTest_ = true;
            return;
        case PhaseKind::checkingPostEventAccess:
            watchdog_->cancel();
            advanceWatchdogTokenLocked();
            shutdownRequestedDuringPostEventAccess_ = true;
            return;
        case PhaseKind::shutdown: return;
    }
}

std::optional<CleanupResult> InjectorServiceCore::takeLastCloseResult() {
    std::lock_guard guard(lock_);
    return std::exchange(lastCloseResult_, std::nullopt);
}

std::optional<CleanupResult> InjectorServiceCore::takeLastRecoverySweepResult() {
    std::lock_guard guard(lock_);
    return std::exchange(lastRecoverySweepResult_, std::nullopt);
}

std::variant<InjectionSelfTestPermit, InjectionSelfTestGateRejection> InjectorServiceCore::acquireSelfTestPermit() {
    std::lock_guard guard(lock_);
    if (phase_ == PhaseKind::active) return InjectionSelfTestGateRejection::activeFence;
    if (phase_ != PhaseKind::idle) return InjectionSelfTestGateRejection::busy;
    if (!admissionLedger_.isNeutral() || !postedLedger_.isNeutral()) return InjectionSelfTestGateRejection::heldInput;
    if (startupCleanupResult_ != CleanupResult::clean || !pendingPosts_.empty() || fence_ ||
        recoveryState_ == RecoveryState::uncertain || activeSelfTestPermit_ ||
        nextSelfTestPermitRawValue_ == maximumU64) {
        return InjectionSelfTestGateRejection::busy;
    }
    ++nextSelfTestPermitRawValue_;
    activeSelfTestPermit_ = InjectionSelfTestPermit{nextSelfTestPermitRawValue_};
    phase_ = PhaseKind::selfTesting;
    return *activeSelfTestPermit_;
}

InjectionSelfTestPermitFinalization InjectorServiceCore::finalizeSelfTestPermit(InjectionSelfTestPermit permit,
                                                                                InjectionSelfTestPermitOutcome outcome) {
    std::lock_guard guard(lock_);
    if (phase_ != PhaseKind::selfTesting || activeSelfTestPermit_ != permit) {
        return InjectionSelfTestPermitFinalization::cancelled;
    }
    activeSelfTestPermit_.reset();
    if (shutdownRequestedDuringSelfTest_) {
        shutdownRequestedDuringSelfTest_ = false;
        recoveryState_ = RecoveryState::uncertain;
        phase_ = PhaseKind::shutdown;
        return InjectionSelfTestPermitFinalization::cancelled;
    }
    recoveryState_ =
        outcome == InjectionSelfTestPermitOutcome::passed ? RecoveryState::ready : RecoveryState::uncertain;
    phase_ = PhaseKind::idle;
    return InjectionSelfTestPermitFinalization::accepted;
}

std::variant<InjectorPostEventAccessPermit, InjectorPostEventAccessGateRejection>
InjectorServiceCore::acquirePostEventAccessPermit() {
    std::lock_guard guard(lock_);
    if (phase_ == PhaseKind::active) return InjectorPostEventAccessGateRejection::activeFence;
    if (phase_ != PhaseKind::idle) return InjectorPostEventAccessGateRejection::busy;
    if (!admissionLedger_.isNeutral() || !postedLedger_.isNeutral()) {
        return InjectorPostEventAccessGateRejection::heldInput;
    }
    if (!pendingPosts_.empty() || fence_ || activeSelfTestPermit_ || activePostEventAccessPermit_ ||
        nextPostEventAccessPermitRawValue_ == maximumU64) {
        return InjectorPostEventAccessGateRejection::busy;
    }
    ++nextPostEventAccessPermitRawValue_;
    activePostEventAccessPermit_ = InjectorPostEventAccessPermit{nextPostEventAccessPermitRawValue_};
    phase_ = PhaseKind::checkingPostEventAccess;
    return *activePostEventAccessPermit_;
}

InjectorPostEventAccessPermitFinalization InjectorServiceCore::finalizePostEventAccessPermit(
    InjectorPostEventAccessPermit permit) {
    std::lock_guard guard(lock_);
    if (phase_ != PhaseKind::checkingPostEventAccess || activePostEventAccessPermit_ != permit) {
        return InjectorPostEventAccessPermitFinalization::cancelled;
    }
    activePostEventAccessPermit_.reset();
    if (shutdownRequestedDuringPostEventAccess_) {
        shutdownRequestedDuringPostEventAccess_ = false;
        recoveryState_ = RecoveryState::uncertain;
        phase_ = PhaseKind::shutdown;
        return InjectorPostEventAccessPermitFinalization::cancelled;
    }
    phase_ = PhaseKind::idle;
    return InjectorPostEventAccessPermitFinalization::accepted;
}

}  // namespace veltrin
