#include "VeltrinInputInjector/InjectorService.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "InputInjectionIPC/InjectorIPCCodec.hpp"
#include "InputInjectionIPC/InjectorIPCContract.hpp"
#include "InputInjectionIPC/InjectorIPCFrames.hpp"

namespace veltrin {

// Delivers at most one response, whoever calls it first: the completing request
// or the invalidation of its controller.
class InjectorService::ReplyGate {
public:
    ReplyGate(InjectorIPCOperation operation, std::function<void(InjectorIPCResponse)> reply)
        : operation_(operation), reply_(std::move(reply)) {}

    InjectorIPCOperation operation() const { return operation_; }

    void call(const InjectorIPCResponse& response) {
        std::function<void(InjectorIPCResponse)> reply;
        {
            std::lock_guard guard(lock_);
            reply = std::exchange(reply_, nullptr);
        }
        if (reply) reply(response);
    }

private:
    std::mutex lock_;
    const InjectorIPCOperation operation_;
    std::function<void(InjectorIPCResponse)> reply_;
};

namespace {

constexpr std::uint64_t maximumU64 = std::numeric_limits<std::uint64_t>::max();

struct RequestCost {
    std::int64_t items;
    std::int64_t bytes;
};

// Items: the events of a batch, 1 for anything else. Bytes: the whole frame as the
// codec encodes it (request ID 1). Nothing when it cannot be encoded.
std::optional<RequestCost> requestCost(const InjectorIPCRequest& request) {
    auto frame = InjectorIPCRequestFrame::make(1, request);
    if (!frame) return std::nullopt;
    auto bytes = InjectorIPCCodec::encode(*frame);
    if (!bytes) return std::nullopt;
    std::int64_t items = 1;
    if (const auto* batch = std::get_if<InjectorIPCRequest::ReliableBatch>(&request.value)) {
        items = static_cast<std::int64_t>(batch->events.size());
    }
    return RequestCost{items, static_cast<std::int64_t>(bytes->size())};
}

bool runsWhereAdmitted(InjectorIPCOperation operation) {
    return operation == InjectorIPCOperation::arm || operation == InjectorIPCOperation::reliableBatch ||
           operation == InjectorIPCOperation::motionSnapshot;
}

}  // namespace

std::shared_ptr<InjectorService> InjectorService::make(
    std::shared_ptr<InjectorServiceCore> core, std::shared_ptr<InjectorServiceSelfTesting> selfTest,
    std::shared_ptr<InjectorServicePostEventAccessChecking> postEventAccess, const SessionID& helperInstanceID,
    std::shared_ptr<InjectorServiceQueue> queue, std::shared_ptr<InjectorServiceQueue> abortQueue,
    std::shared_ptr<LeaseThreadPriority> threadPriority) {
    if (!abortQueue) {
        abortQueue = std::make_shared<SerialInjectorServiceQueue>(
            std::string(InjectorIPCContract::helperBundleIdentifier) + ".service.abort");
    }
    std::shared_ptr<InjectorService> service(new InjectorService(std::move(core), std::move(selfTest),
                                                                 std::move(postEventAccess), helperInstanceID,
                                                                 std::move(queue), std::move(abortQueue),
                                                                 std::move(threadPriority)));
    service->onQueue([](InjectorService& s) { s.startCore(); });
    return service;
}

InjectorService::InjectorService(std::shared_ptr<InjectorServiceCore> core,
                                 std::shared_ptr<InjectorServiceSelfTesting> selfTest,
                                 std::shared_ptr<InjectorServicePostEventAccessChecking> postEventAccess,
                                 const SessionID& helperInstanceID, std::shared_ptr<InjectorServiceQueue> queue,
                                 std::shared_ptr<InjectorServiceQueue> abortQueue,
                                 std::shared_ptr<LeaseThreadPriority> threadPriority)
    : queue_(std::move(queue)),
      abortQueue_(std::move(abortQueue)),
      core_(std::move(core)),
      selfTest_(std::move(selfTest)),
      postEventAccess_(std::move(postEventAccess)),
      helperInstanceID_(helperInstanceID),
      threadPriority_(std::move(threadPriority)) {}

void InjectorService::onQueue(std::function<void(InjectorService&)> step) {
    queue_->async([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

// ---------------------------------------------------------------------------
// Admission (caller's thread)
// ---------------------------------------------------------------------------

void InjectorService::handle(InjectorIPCRequest request, std::function<void(InjectorIPCResponse)> reply) {
    const auto cost = requestCost(request);
    if (!cost) {
        reply(InjectorIPCResponse::failure(request.operation(), InjectorIPCFailureCode::malformedRequest));
        return;
    }
    admit(std::move(request), Cost{cost->items, cost->bytes}, std::move(reply));
}

void InjectorService::handleDecoded(InjectorIPCRequest request, std::size_t frameByteCount,
                                    std::function<void(InjectorIPCResponse)> reply) {
    // The decoder has checked the request as the encoder would, and its bytes are those of the
    // frame as it arrived (for a controller that speaks this codec, the length of the frame the
    // codec makes of it): the request is not encoded a second time only to be weighed.
    std::int64_t items = 1;
    if (const auto* batch = std::get_if<InjectorIPCRequest::ReliableBatch>(&request.value)) {
        items = static_cast<std::int64_t>(batch->events.size());
    }
    const auto bytes = static_cast<std::int64_t>(
        std::min<std::size_t>(frameByteCount, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
    admit(std::move(request), Cost{items, bytes}, std::move(reply));
}

void InjectorService::admit(InjectorIPCRequest request, Cost cost, std::function<void(InjectorIPCResponse)> reply) {
    // The connection's reader brings each arm and renewal, and runs them here when the queue is
    // idle.
    if (threadPriority_) {
        threadPriority_->noticeDemotions();
        threadPriority_->askForThisThread("the helper's connection");
    }
    const InjectorIPCOperation operation = request.operation();
    std::unique_lock lock(lifecycleLock_);
    if (!acceptingRequests_) {
        lock.unlock();
        reply(InjectorIPCResponse::failure(operation, InjectorIPCFailureCode::invalidState));
        return;
    }
    std::int64_t items = 0;
    std::int64_t bytes = 0;
    const bool overflow = __builtin_add_overflow(pendingItemCount_, cost.items, &items) ||
                          __builtin_add_overflow(pendingByteCount_, cost.bytes, &bytes) ||
                          items > maximumPendingItemCount || bytes > maximumPendingByteCount;
    if (overflow) {
        lock.unlock();
        reply(InjectorIPCResponse::failure(operation, InjectorIPCFailureCode::queueOverflow));
        abortController(InjectorIPCFailureCode::queueOverflow);
        return;
    }
    const std::uint64_t token = nextReplyToken_++;
    auto gate = std::make_shared<ReplyGate>(operation, std::move(reply));
    registeredReplies_.emplace(token, gate);
    registeredCosts_.emplace(token, cost);
    pendingItemCount_ = items;
    pendingByteCount_ = bytes;
    PendingRequest pending{std::move(request), lifecycleGeneration_, token, std::move(gate)};
    lock.unlock();

    auto step = [weak = weak_from_this(), pending = std::move(pending)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        // The queue's thread posts the keys and installs each renewal's fence (asked at each
        // request, never before the service is published).
        if (self->threadPriority_) self->threadPriority_->askForThisThread("the helper's service queue");
        self->pendingRequests_.push_back(std::move(pending));
        self->startNextRequestIfPossible();
    };
    // Input to post, and the lease it goes under, run on this thread when the service queue
    // has nothing else to do: the queue's thread need not wake for them. Everything else (a
    // self-test waits for its probe) keeps this thread free to read the next request.
    if (runsWhereAdmitted(operation)) {
        queue_->asyncOrRunHere(std::move(step));
    } else {
        queue_->async(std::move(step));
    }
}

// ---------------------------------------------------------------------------
// Start-up, dispatch and drains (service queue)
// ---------------------------------------------------------------------------

void InjectorService::startCore() {
    if (core_->currentPhase().kind() == InjectorServicePhase::Case::notStarted) core_->start();
    afterDrain([this] {
        startupFinished_ = true;
        startNextRequestIfPossible();
    });
}

bool InjectorService::drainFinished(const InjectorTurnResult& turn) {
    return !turn.yielded && turn.phase.kind() != InjectorServicePhase::Case::closing;
}

void InjectorService::drainCore(std::function<void(InjectorTurnResult)> completion) {
    onQueue([completion = std::move(completion)](InjectorService& s) mutable {
        const InjectorTurnResult turn = s.core_->processTurn();
        if (drainFinished(turn)) {
            completion(turn);
        } else {
            s.drainCore(std::move(completion));
        }
    });
}

void InjectorService::afterDrain(std::function<void()> continuation) {
    const InjectorTurnResult turn = core_->processTurn();
    if (drainFinished(turn)) {
        continuation();
    } else {
        // The continuation runs inside a later block of this same (still living)
        // service: drainCore only runs its completion through onQueue.
        drainCore([continuation = std::move(continuation)](InjectorTurnResult) { continuation(); });
    }
}

void InjectorService::startNextRequestIfPossible() {
    if (!startupFinished_ || requestInProgress_) return;
    if (autonomousDrainPending_) {
        autonomousDrainPending_ = false;
        requestInProgress_ = true;
        afterDrain([this] {
            requestInProgress_ = false;
            startNextRequestIfPossible();
        });
        return;
    }
    while (!pendingRequests_.empty()) {
        PendingRequest pending = std::move(pendingRequests_.front());
        pendingRequests_.pop_front();
        // A request that is no longer live was already answered by the invalidation
        // that made it stale.
        if (!requestIsLive(pending)) continue;
        requestInProgress_ = true;
        execute(pending);
        return;
    }
}

void InjectorService::coreWorkAvailable() {
    onQueue([](InjectorService& s) {
        s.autonomousDrainPending_ = true;
        s.startNextRequestIfPossible();
    });
}

// ---------------------------------------------------------------------------
// Replies and controller generations
// ---------------------------------------------------------------------------

void InjectorService::completeReply(const PendingRequest& pending, const InjectorIPCResponse& response) {
    std::shared_ptr<ReplyGate> gate;
    bool generationMatches = false;
    {
        std::lock_guard guard(lifecycleLock_);
        if (auto found = registeredReplies_.find(pending.replyToken); found != registeredReplies_.end()) {
            gate = std::move(found->second);
            registeredReplies_.erase(found);
        }
        if (auto found = registeredCosts_.find(pending.replyToken); found != registeredCosts_.end()) {
            pendingItemCount_ -= found->second.items;
            pendingByteCount_ -= found->second.bytes;
            registeredCosts_.erase(found);
        }
        generationMatches = pending.generation == lifecycleGeneration_;
    }
    if (gate && generationMatches) gate->call(response);
}

bool InjectorService::requestIsLive(const PendingRequest& pending) {
    std::lock_guard guard(lifecycleLock_);
    return acceptingRequests_ && pending.generation == lifecycleGeneration_ &&
           registeredReplies_.contains(pending.replyToken);
}

std::uint64_t InjectorService::invalidateController(InjectorIPCFailureCode failureCode, bool permanently) {
    std::uint64_t generation;
    std::map<std::uint64_t, std::shared_ptr<ReplyGate>> gates;
    {
        std::lock_guard guard(lifecycleLock_);
        generation = lifecycleGeneration_;
        if (generation == maximumU64) {
            acceptingRequests_ = false;  // a generation never wraps
        } else {
            lifecycleGeneration_ = generation + 1;
            if (permanently) acceptingRequests_ = false;
        }
        gates = std::exchange(registeredReplies_, {});
        registeredCosts_.clear();
        pendingItemCount_ = 0;
        pendingByteCount_ = 0;
    }
    for (auto& [token, gate] : gates) gate->call(InjectorIPCResponse::failure(gate->operation(), failureCode));
    return generation;
}

bool InjectorService::controllerHoldsNothing() {
    {
        std::lock_guard guard(lifecycleLock_);
        if (!acceptingRequests_ || !registeredReplies_.empty()) return false;
        if (controllerSessionID_ && controllerSessionGeneration_ == lifecycleGeneration_) return false;
    }
    const auto phase = core_->currentPhase(std::chrono::milliseconds(10));
    return phase && phase->kind() == InjectorServicePhase::Case::idle;
}

void InjectorService::controllerDidDisconnect() { abortController(InjectorIPCFailureCode::cleanupUncertain); }

void InjectorService::abortController(InjectorIPCFailureCode failureCode) {
    const std::uint64_t generation = invalidateController(failureCode, false);
    // The lease close does not wait for the service queue (a long drain may be
    // under way there); the close then takes effect between two turns.
    abortQueue_->async([weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self) return;
        self->core_->requestClose();
        self->onQueue([generation](InjectorService& s) { s.finishAbort(generation); });
    });
}

void InjectorService::finishAbort(std::uint64_t generation) {
    // A binding made under a newer generation stays.
    if (controllerSessionGeneration_ == generation) {
        std::lock_guard guard(lifecycleLock_);
        controllerSessionID_.reset();
        controllerSessionGeneration_.reset();
    }
    // Not a request: its turns may interleave with those of a request still draining.
    const InjectorTurnResult turn = core_->processTurn();
    if (!drainFinished(turn)) drainCore([](InjectorTurnResult) {});
}

void InjectorService::shutdown() {
    const std::uint64_t generation = invalidateController(InjectorIPCFailureCode::invalidState, true);
    core_->shutdown();
    onQueue([generation](InjectorService& s) {
        if (s.stopping_) return;
        s.stopping_ = true;
        if (s.controllerSessionGeneration_ == generation) {
            std::lock_guard guard(s.lifecycleLock_);
            s.controllerSessionID_.reset();
            s.controllerSessionGeneration_.reset();
        }
        const InjectorTurnResult turn = s.core_->processTurn();
        if (!drainFinished(turn)) s.drainCore([](InjectorTurnResult) {});
    });
}

}  // namespace veltrin
