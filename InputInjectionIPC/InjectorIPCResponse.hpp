#pragma once

#include <string>
#include <variant>

#include "InputInjectionIPC/InjectorIPCFailureCode.hpp"
#include "InputInjectionIPC/InjectorIPCOperation.hpp"
#include "InputInjectionIPC/InjectorIPCReceipts.hpp"
#include "InputInjectionIPC/InjectorIPCResults.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseMessages.hpp"

namespace veltrin {

// The helper's replies.
struct InjectorIPCResponse {
    struct Status { InjectorIPCStatus status; bool operator==(const Status&) const = default; };
    struct ControllerSessionBound { bool bound; bool operator==(const ControllerSessionBound&) const = default; };
    struct Armed {
        InjectorIPCArmResult result;
        LeaseFenceIdentity fence;
        bool operator==(const Armed&) const = default;
    };
    struct BatchAccepted { InjectorIPCBatchResult result; bool operator==(const BatchAccepted&) const = default; };
    struct Closed { CleanupResult cleanup; bool operator==(const Closed&) const = default; };
    struct RecoverySweepFinished {
        CleanupResult cleanup;
        bool operator==(const RecoverySweepFinished&) const = default;
    };
    struct WakeHandled { bool operator==(const WakeHandled&) const = default; };
    struct SelfTest { InjectorIPCSelfTestResult result; bool operator==(const SelfTest&) const = default; };
    struct PointerBarrierAccepted {
        InjectorIPCPointerBarrierReceipt receipt;
        bool operator==(const PointerBarrierAccepted&) const = default;
    };
    struct ScrollBoundaryAccepted {
        InjectorIPCScrollBoundaryReceipt receipt;
        bool operator==(const ScrollBoundaryAccepted&) const = default;
    };
    struct MotionAccepted { InjectorIPCMotionReceipt receipt; bool operator==(const MotionAccepted&) const = default; };
    struct PostEventAccess {
        InjectorIPCPostEventAccessResult result;
        bool operator==(const PostEventAccess&) const = default;
    };
    struct Failure {
        InjectorIPCOperation operation;
        InjectorIPCFailureCode code;
        bool operator==(const Failure&) const = default;
    };

    using Value = std::variant<Status, ControllerSessionBound, Armed, BatchAccepted, Closed, RecoverySweepFinished,
                               WakeHandled, SelfTest, PointerBarrierAccepted, ScrollBoundaryAccepted, MotionAccepted,
                               PostEventAccess, Failure>;

    Value value;

    static InjectorIPCResponse status(const InjectorIPCStatus& s) { return {Status{s}}; }
    static InjectorIPCResponse controllerSessionBound(bool bound) { return {ControllerSessionBound{bound}}; }
    static InjectorIPCResponse armed(InjectorIPCArmResult result, const LeaseFenceIdentity& fence) {
        return {Armed{result, fence}};
    }
    static InjectorIPCResponse batchAccepted(const InjectorIPCBatchResult& result) { return {BatchAccepted{result}}; }
    static InjectorIPCResponse closed(CleanupResult cleanup) { return {Closed{cleanup}}; }
    static InjectorIPCResponse recoverySweepFinished(CleanupResult cleanup) { return {RecoverySweepFinished{cleanup}}; }
    static InjectorIPCResponse wakeHandled() { return {WakeHandled{}}; }
    static InjectorIPCResponse selfTest(InjectorIPCSelfTestResult result) { return {SelfTest{result}}; }
    static InjectorIPCResponse pointerBarrierAccepted(const InjectorIPCPointerBarrierReceipt& receipt) {
        return {PointerBarrierAccepted{receipt}};
    }
    static InjectorIPCResponse scrollBoundaryAccepted(const InjectorIPCScrollBoundaryReceipt& receipt) {
        return {ScrollBoundaryAccepted{receipt}};
    }
    static InjectorIPCResponse motionAccepted(const InjectorIPCMotionReceipt& receipt) {
        return {MotionAccepted{receipt}};
    }
    static InjectorIPCResponse postEventAccess(InjectorIPCPostEventAccessResult result) {
        return {PostEventAccess{result}};
    }
    static InjectorIPCResponse failure(InjectorIPCOperation operation, InjectorIPCFailureCode code) {
        return {Failure{operation, code}};
    }

    // The operation the reply answers; for `failure` its stored operation.
    InjectorIPCOperation operation() const;

    // "injectorResponse(<operation case name>)".
    std::string description() const;

    bool operator==(const InjectorIPCResponse&) const = default;
};

}  // namespace veltrin
