#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "InputInjectionIPC/InjectorClientTransport.hpp"
#include "LeaseModel/ContinuousTimeSource.hpp"
#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"
#include "VeltrinRuntime/Input/InjectorClientError.hpp"
#include "VeltrinRuntime/Input/InjectorClientReceipt.hpp"
#include "VeltrinRuntime/Input/InjectorClientSnapshot.hpp"
#include "VeltrinRuntime/Input/InjectorHeldInputReleasing.hpp"

namespace veltrin {

using InjectorClientResult = std::expected<InjectorClientReceipt, InjectorClientError>;

// The application's one client of the input injector helper: every order becomes a command in one
// first-in first-out queue, bounded at 256 items and 65536 encoded request bytes (both inclusive;
// crossing either tears the connection down and fails everything outstanding: it is not
// back-pressure). One command is with the helper at a time; each is checked against a mirror of
// the helper's state before it is sent, and each reply against what was sent. Whenever the client
// cannot be sure what the helper did, it marks cleanup uncertain and forgets the installed fence;
// only a verified recovery clears the mark.
//
// Every completion runs exactly once, possibly before the call that queued it returns. Any thread
// may call any operation. Locks: the recursive event lock is always taken before the state lock;
// no completion and no transport call runs under the state lock. Reply and loss handling hold the
// event lock from start to end, so a completion may queue a further command on the same thread
// while other threads wait. The client lives as long as the application: completions still
// outstanding when it is dropped are dropped uncalled.
//
// It keeps a ledger of the keys and buttons the helper may hold: pressed by an event sent to it
// and not released by a later one the helper answered as posted, nor by a clean close or a
// verified recovery. A release sent and never answered leaves its control in the ledger. When the
// connection is lost (the helper was killed or crashed, or the client gave up on it) the
// releaser, if any, releases them on this computer's display at once.
class InjectorClient : public std::enable_shared_from_this<InjectorClient> {
public:
    using Completion = std::function<void(InjectorClientResult)>;

    static constexpr std::int64_t maximumPendingItemCount = 256;
    static constexpr std::int64_t maximumPendingByteCount = 65536;

    // Installs a connection-loss handler on the transport that holds the client weakly.
    static std::shared_ptr<InjectorClient> make(std::shared_ptr<InjectorClientTransport> transport,
                                                std::shared_ptr<const ContinuousTimeSource> clock,
                                                std::shared_ptr<InjectorHeldInputReleasing> releaser = nullptr);

    void connect(Completion completion);
    void bindControllerSession(const SessionID& sessionID, Completion completion);
    void sendReliableBatch(std::vector<TaggedInputEvent> events, Completion completion);
    void sendMotionSnapshot(const ReceivedMotionSnapshot& snapshot, Completion completion);
    void sendPointerBarrier(const PointerBarrierOperation& operation, Completion completion);
    void sendScrollBoundary(const ScrollBoundaryOperation& operation, Completion completion);
    void arm(const LeaseFenceIdentity& fence, ContinuousInstant expiresAt, Completion completion);
    void close(Completion completion);
    void runSelfTest(bool requestAccess, Completion completion);
    void recover(bool requestAccess, Completion completion);

    // Drops the connection and fails every outstanding command with cleanupUncertain.
    void disconnect();
    // Drops the connection only when the helper is known idle (the expected instance and
    // revision, phase idle, no controller session, no fence) and nothing is outstanding.
    bool disconnectHelperIfSafelyIdle(const SessionID& expectedHelperInstanceID, std::uint16_t expectedProtocolRevision);

    InjectorClientSnapshot snapshot() const;

    // For tests of the identifier's end.
    void setNextCommandIdentifierForTesting(std::uint64_t next);
    // For tests and fuzzing: the pending totals are the sums over the queue and within bounds.
    bool pendingTotalsConsistentForTesting() const;

private:
    struct Bind { SessionID sessionID; };
    struct Batch { std::vector<TaggedInputEvent> events; };
    struct Motion { ReceivedMotionSnapshot snapshot; };
    struct PointerBarrier { PointerBarrierOperation operation; };
    struct ScrollBoundary { ScrollBoundaryOperation operation; };
    struct Arm {
        LeaseFenceIdentity fence;
        ContinuousInstant expiresAt;
    };
    struct SelfTest { bool requestAccess; };
    struct Recover { bool requestAccess; };
    struct Connect {};
    struct Close {};
    using CommandKind = std::variant<Bind, Batch, Motion, PointerBarrier, ScrollBoundary, Arm, SelfTest, Recover,
                                     Connect, Close>;

    enum class CommandStage : std::uint8_t { single, postEventAccess, selfTest, recoverySweep, recoverySelfTest };

    struct Command {
        std::uint64_t identifier;
        CommandKind kind;
        std::int64_t queuedItemCount;
        std::int64_t queuedByteCount;
        Completion completion;
    };
    struct CurrentCommand {
        Command command;
        CommandStage stage;
        // Controls the command's events leave released, once the helper answers it posted them.
        std::set<InputControl> releasesSent;
    };
    struct QueueCost {
        std::int64_t items;
        std::int64_t bytes;
    };
    // A reply's verdict: the command's result, or the next request of a multi-request command.
    struct Verdict {
        std::optional<InjectorClientResult> result;
        std::optional<InjectorIPCRequest> next;
    };
    using CompletionList = std::vector<Completion>;

    InjectorClient(std::shared_ptr<InjectorClientTransport> transport,
                   std::shared_ptr<const ContinuousTimeSource> clock,
                   std::shared_ptr<InjectorHeldInputReleasing> releaser);
    // Under the state lock: an event sent to the helper may hold what it presses; what it releases
    // is gathered in `releases` until the helper answers that it posted it.
    void noteSent(const TaggedInputEvent& event, std::set<InputControl>& releases);
    // Under the state lock: a reliable item of this fence goes to the helper.
    void noteReliableSent(const LeaseFenceIdentity& fence);
    // Under the state lock: the helper accepted the reliable item ending with this event, and
    // posted the releases it carried.
    void notePosted(const TaggedInputEvent& last, const std::set<InputControl>& releases);

    static std::optional<QueueCost> queueCost(const CommandKind& kind);
    static bool isStateAffecting(const CommandKind& kind);

    void enqueue(CommandKind kind, Completion completion);
    void overflowTeardown(std::unique_lock<std::recursive_mutex>& event, std::unique_lock<std::mutex>& state,
                          Completion superseded, Completion overflowing);
    void pump();
    std::optional<InjectorClientError> validationError(const CommandKind& kind);
    std::optional<InjectorClientError> validationErrorForOrderedMotionOperation(const LeaseFenceIdentity& fence);
    std::optional<InjectorClientError> expiryError();
    void dispatch(std::uint64_t identifier, const CommandKind& kind);
    void send(std::uint64_t identifier, InjectorIPCRequest request);

    void receive(InjectorIPCClientResult result, std::uint64_t commandIdentifier);
    void receiveConnect(InjectorIPCClientResult result, std::uint64_t generation, std::uint64_t commandIdentifier);
    void failConnect(std::uint64_t commandIdentifier, InjectorIPCClientError error);
    void failCurrent(std::uint64_t commandIdentifier, InjectorClientError error, bool markUncertain,
                     bool connectionLost);
    void handleResponse(const InjectorIPCResponse& response, std::uint64_t commandIdentifier);
    Verdict judge(const InjectorIPCResponse& response, CurrentCommand& current);
    Verdict mismatch(const CommandKind& kind);
    void transportConnectionLost(std::uint64_t generation);
    void tearDownTransport();

    CompletionList takeOutstanding();
    bool fenceIsValid(const LeaseFenceIdentity& fence, ContinuousInstant now) const;
    void forgetFence();
    void markCleanupUncertain();
    void resetHelperMirror();

    std::recursive_mutex eventLock_;
    mutable std::mutex lock_;
    const std::shared_ptr<InjectorClientTransport> transport_;
    const std::shared_ptr<const ContinuousTimeSource> clock_;
    const std::shared_ptr<InjectorHeldInputReleasing> releaser_;
    // Keys and buttons the helper may hold (see the class comment).
    std::set<InputControl> mayBeHeld_;
    std::uint64_t nextCommandIdentifier_ = 1;
    std::deque<Command> pending_;
    std::int64_t pendingItemCount_ = 0;
    std::int64_t pendingByteCount_ = 0;
    std::optional<CurrentCommand> current_;
    bool connected_ = false;
    std::optional<SessionID> helperInstanceID_;
    std::optional<std::uint16_t> helperProtocolRevision_;
    std::optional<InjectorIPCServicePhase> helperServicePhase_;
    bool helperControllerSessionBound_ = false;
    std::optional<SessionID> controllerSessionID_;
    std::optional<LeaseFenceIdentity> installedFence_;
    std::optional<ContinuousInstant> installedFenceExpiresAt_;
    bool cleanupUncertain_ = false;
    bool closeRequested_ = false;
    std::uint64_t leaseCommands_ = 0;
    bool transportTeardownInProgress_ = false;
    std::optional<std::uint64_t> activeTransportGeneration_;
    std::uint64_t highestObservedTransportGeneration_ = 0;
    MotionWatermark acceptedMotionWatermark_ = MotionWatermark::virgin;
    std::optional<InputStateVersion> motionInputStateVersion_;
    std::optional<PostedReliableSequence> lastPostedReliable_;
    // The reliable item last sent, until the helper answers whether it posted it; and the latest
    // one that never got that answer.
    std::optional<LeaseFenceIdentity> reliableAwaitingAnswer_;
    std::optional<LeaseFenceIdentity> reliableUnanswered_;
};

}  // namespace veltrin
