#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "InputInjectionIPC/InjectorIPCOperation.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/SessionID.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"

namespace veltrin {

// The twelve requests the application makes of the helper.
struct InjectorIPCRequest {
    struct Status { bool operator==(const Status&) const = default; };
    // Binds the controller's input session.
    struct BeginControllerSession { SessionID sessionID; bool operator==(const BeginControllerSession&) const = default; };
    // Arms the lease of `fence` until an absolute instant of the continuous clock.
    struct Arm {
        LeaseFenceIdentity fence;
        std::uint64_t expiresAtContinuousNanoseconds;
        bool operator==(const Arm&) const = default;
    };
    struct ReliableBatch { std::vector<TaggedInputEvent> events; bool operator==(const ReliableBatch&) const = default; };
    struct RequestClose { bool operator==(const RequestClose&) const = default; };
    struct BeginRecoverySweep { bool operator==(const BeginRecoverySweep&) const = default; };
    struct HandleWake { bool operator==(const HandleWake&) const = default; };
    struct RunSelfTest { bool requestAccess; bool operator==(const RunSelfTest&) const = default; };
    struct PointerBarrier { PointerBarrierOperation operation; bool operator==(const PointerBarrier&) const = default; };
    struct ScrollBoundary { ScrollBoundaryOperation operation; bool operator==(const ScrollBoundary&) const = default; };
    struct MotionSnapshot { ReceivedMotionSnapshot snapshot; bool operator==(const MotionSnapshot&) const = default; };
    struct CheckPostEventAccess { bool requestAccess; bool operator==(const CheckPostEventAccess&) const = default; };

    using Value = std::variant<Status, BeginControllerSession, Arm, ReliableBatch, RequestClose, BeginRecoverySweep,
                               HandleWake, RunSelfTest, PointerBarrier, ScrollBoundary, MotionSnapshot,
                               CheckPostEventAccess>;

    Value value;

    static InjectorIPCRequest status() { return {Status{}}; }
    static InjectorIPCRequest beginControllerSession(const SessionID& sessionID) {
        return {BeginControllerSession{sessionID}};
    }
    static InjectorIPCRequest arm(const LeaseFenceIdentity& fence, std::uint64_t expiresAtContinuousNanoseconds) {
        return {Arm{fence, expiresAtContinuousNanoseconds}};
    }
    static InjectorIPCRequest reliableBatch(std::vector<TaggedInputEvent> events) {
        return {ReliableBatch{std::move(events)}};
    }
    static InjectorIPCRequest requestClose() { return {RequestClose{}}; }
    static InjectorIPCRequest beginRecoverySweep() { return {BeginRecoverySweep{}}; }
    static InjectorIPCRequest handleWake() { return {HandleWake{}}; }
    static InjectorIPCRequest runSelfTest(bool requestAccess) { return {RunSelfTest{requestAccess}}; }
    static InjectorIPCRequest pointerBarrier(const PointerBarrierOperation& operation) {
        return {PointerBarrier{operation}};
    }
    static InjectorIPCRequest scrollBoundary(const ScrollBoundaryOperation& operation) {
        return {ScrollBoundary{operation}};
    }
    static InjectorIPCRequest motionSnapshot(const ReceivedMotionSnapshot& snapshot) {
        return {MotionSnapshot{snapshot}};
    }
    static InjectorIPCRequest checkPostEventAccess(bool requestAccess) { return {CheckPostEventAccess{requestAccess}}; }

    // The operation of the case (the cases are listed in operation order).
    InjectorIPCOperation operation() const { return static_cast<InjectorIPCOperation>(value.index() + 1); }

    // The case name of the operation alone; never anything of the payload (key strokes never
    // reach a log through it).
    std::string_view description() const { return veltrin::description(operation()); }

    bool operator==(const InjectorIPCRequest&) const = default;
};

}  // namespace veltrin
