#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "InputInjectionIPC/InjectorIPCRequest.hpp"
#include "InputInjectionIPC/InjectorIPCResponse.hpp"
#include "InputInjectionIPC/InjectorIPCServiceEndpoint.hpp"
#include "LeaseModel/SessionID.hpp"
#include "Toolkit/LeaseThreadPriority.hpp"
#include "VeltrinInputInjector/InjectionSelfTest.hpp"
#include "VeltrinInputInjector/InjectionSelfTestBackend.hpp"
#include "VeltrinInputInjector/InjectorServiceCore.hpp"
#include "VeltrinInputInjector/InjectorServiceQueue.hpp"

namespace veltrin {

// The helper's one entry point for the controller's requests. The endpoint hands
// each decoded request to handle(), which admits it into a bounded pending list
// (or answers it at once with a failure) without ever waiting for the service
// queue. Admitted requests run one at a time, in arrival order, on the service
// queue, against the injection core, the self-test and the post-event access
// checker; a request whose input must be posted holds the queue, turn by turn,
// until the core has posted it. Every request is answered at most once, and never
// after its controller has been aborted (connection lost, queue overflow) or the
// service has shut down.
//
// Threads: handle() and the controller abort come from the endpoint's threads,
// coreWorkAvailable() from the watchdog's, shutdown() from the main thread. The
// fields marked "queue" are touched only by the service queue's blocks, one at a
// time (an idle queue may run an admitted batch, motion snapshot or arm on the
// endpoint's thread inside handle(); see InjectorServiceQueue), those marked
// "lifecycle" only under lifecycleLock_. lifecycleLock_ is never held while calling
// out (gates, core, queues), and never together with the core's lock.
//
// Build it with make(): every block it schedules holds it weakly and does nothing
// once it is gone.
class InjectorService final : public InjectorIPCRequestHandling,
                              public std::enable_shared_from_this<InjectorService> {
public:
    static constexpr std::int64_t maximumPendingItemCount = 256;
    static constexpr std::int64_t maximumPendingByteCount = 65536;

    // Schedules the start-up step (the core's release sweep, drained) as the first
    // block on `queue`; requests admitted meanwhile wait for it. `abortQueue` runs
    // the lease close of a controller abort; none: a queue of the service's own,
    // labelled after the helper's bundle identifier with ".service.abort".
    // `threadPriority`: asked, at each request, for the thread that admits it (the
    // connection's reader) and the one that runs it (the queue's), so an arm, a renewal
    // and the keys' posts keep their pace on a busy machine; a demotion is noticed at
    // each request. None: nothing is asked.
    static std::shared_ptr<InjectorService> make(std::shared_ptr<InjectorServiceCore> core,
                                                 std::shared_ptr<InjectorServiceSelfTesting> selfTest,
                                                 std::shared_ptr<InjectorServicePostEventAccessChecking> postEventAccess,
                                                 const SessionID& helperInstanceID,
                                                 std::shared_ptr<InjectorServiceQueue> queue,
                                                 std::shared_ptr<InjectorServiceQueue> abortQueue = nullptr,
                                                 std::shared_ptr<LeaseThreadPriority> threadPriority = nullptr);

    InjectorService(const InjectorService&) = delete;
    InjectorService& operator=(const InjectorService&) = delete;

    void handle(InjectorIPCRequest request, std::function<void(InjectorIPCResponse)> reply) override;
    // A decoded request is charged the frame it came in.
    void handleDecoded(InjectorIPCRequest request, std::size_t frameByteCount,
                       std::function<void(InjectorIPCResponse)> reply) override;

    // No session bound for the current controller, no request of it admitted and unanswered,
    // and the core idle (no lease, nothing closing). Any thread; waits for the core's lock at
    // most 10 ms (a busy core holds something).
    bool controllerHoldsNothing() override;

    // The core's work-available handler (a lease its watchdog closed): one
    // autonomous drain, served before every queued request. Any thread.
    void coreWorkAvailable();

    // The controller's connection was lost: every outstanding request is answered
    // cleanupUncertain at once and never executed; an active lease is closed.
    void controllerDidDisconnect();
    // Ends the current controller epoch (see controllerDidDisconnect()).
    void abortController(InjectorIPCFailureCode failureCode);

    // Once, from the runtime: outstanding requests fail with invalidState, every
    // later request is refused with invalidState, and the core shuts down (closing
    // any lease) while the queue drains its cleanup.
    void shutdown();

private:
    class ReplyGate;
    struct PendingRequest {
        InjectorIPCRequest request;
        std::uint64_t generation;
        std::uint64_t replyToken;
        std::shared_ptr<ReplyGate> replyGate;
    };
    struct Cost {
        std::int64_t items;
        std::int64_t bytes;
    };

    InjectorService(std::shared_ptr<InjectorServiceCore> core, std::shared_ptr<InjectorServiceSelfTesting> selfTest,
                    std::shared_ptr<InjectorServicePostEventAccessChecking> postEventAccess,
                    const SessionID& helperInstanceID, std::shared_ptr<InjectorServiceQueue> queue,
                    std::shared_ptr<InjectorServiceQueue> abortQueue, std::shared_ptr<LeaseThreadPriority> threadPriority);

    // Admission of a request of known cost (caller's thread).
    void admit(InjectorIPCRequest request, Cost cost, std::function<void(InjectorIPCResponse)> reply);
    // Runs `step` with the service on the service queue, if it still exists then.
    void onQueue(std::function<void(InjectorService&)> step);

    // --- Machinery (service queue unless said otherwise) -----------------------
    void startCore();
    void startNextRequestIfPossible();
    static bool drainFinished(const InjectorTurnResult& turn);
    // One more turn per queue block until the drain rule is met.
    void drainCore(std::function<void(InjectorTurnResult)> completion);
    // One turn now, then `continuation` once the drain rule is met.
    void afterDrain(std::function<void()> continuation);
    void completeReply(const PendingRequest& pending, const InjectorIPCResponse& response);
    bool requestIsLive(const PendingRequest& pending);
    // Caller's thread: advances the controller generation, answers every
    // registered request with `failureCode`; the generation before.
    std::uint64_t invalidateController(InjectorIPCFailureCode failureCode, bool permanently);
    void finishAbort(std::uint64_t generation);

    // --- Execution (service queue) ---------------------------------------------
    void execute(const PendingRequest& pending);
    // Clears requestInProgress, completes the reply, runs the dispatcher.
    void answer(const PendingRequest& pending, const InjectorIPCResponse& response);
    // The mapped failure, or cleanupUncertain when the core now requires recovery.
    InjectorIPCResponse failureUnderRecoveryOverride(InjectorIPCOperation operation, InjectorIPCFailureCode code);
    void finishAfterCoreFailure(const PendingRequest& pending, InjectorIPCOperation operation,
                                const InjectorServiceError& error);
    InjectorIPCStatus statusSnapshot();
    void executeArm(const InjectorIPCRequest::Arm& arm, const PendingRequest& pending);
    void executeReliableBatch(const std::vector<TaggedInputEvent>& events, const PendingRequest& pending);
    void executeClose(const PendingRequest& pending);
    void executeRecoverySweep(const PendingRequest& pending);
    void executeWake(const PendingRequest& pending);
    void executeSelfTest(bool requestAccess, const PendingRequest& pending);
    void executePostEventAccess(bool requestAccess, const PendingRequest& pending);
    void executePointerBarrier(const PointerBarrierOperation& operation, const PendingRequest& pending);
    void executeScrollBoundary(const ScrollBoundaryOperation& operation, const PendingRequest& pending);
    void executeMotionSnapshot(const ReceivedMotionSnapshot& received, const PendingRequest& pending);
    void closeStaleArm(const PendingRequest& pending);

    const std::shared_ptr<InjectorServiceQueue> queue_;
    const std::shared_ptr<InjectorServiceQueue> abortQueue_;
    const std::shared_ptr<InjectorServiceCore> core_;
    const std::shared_ptr<InjectorServiceSelfTesting> selfTest_;
    const std::shared_ptr<InjectorServicePostEventAccessChecking> postEventAccess_;
    const SessionID helperInstanceID_;
    const std::shared_ptr<LeaseThreadPriority> threadPriority_;

    // queue
    std::deque<PendingRequest> pendingRequests_;
    bool requestInProgress_ = false;
    bool startupFinished_ = false;
    std::optional<SessionID> controllerSessionID_;
    std::optional<std::uint64_t> controllerSessionGeneration_;
    bool stopping_ = false;
    bool autonomousDrainPending_ = false;

    // lifecycle
    std::mutex lifecycleLock_;
    std::uint64_t lifecycleGeneration_ = 1;
    bool acceptingRequests_ = true;
    std::map<std::uint64_t, std::shared_ptr<ReplyGate>> registeredReplies_;
    std::map<std::uint64_t, Cost> registeredCosts_;
    std::int64_t pendingItemCount_ = 0;
    std::int64_t pendingByteCount_ = 0;
    // Reply tokens only need to be unique within the process: a counter is.
    std::uint64_t nextReplyToken_ = 1;
};

}  // namespace veltrin
