#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "InputInjectionIPC/InjectorIPCReceipts.hpp"
#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/SessionID.hpp"

namespace veltrin {

// What a command of the injector client achieved with the helper. description() is the case
// name, never the payload.
class InjectorClientReceipt {
public:
    struct Connected { InjectorIPCStatus status; bool operator==(const Connected&) const = default; };
    struct ControllerSessionBound { SessionID sessionID; bool operator==(const ControllerSessionBound&) const = default; };
    struct BatchAccepted {
        LeaseFenceIdentity fence;
        std::int64_t eventCount;
        bool operator==(const BatchAccepted&) const = default;
    };
    struct MotionAccepted { InjectorIPCMotionReceipt receipt; bool operator==(const MotionAccepted&) const = default; };
    struct PointerBarrierAccepted {
        InjectorIPCPointerBarrierReceipt receipt;
        bool operator==(const PointerBarrierAccepted&) const = default;
    };
    struct ScrollBoundaryAccepted {
        InjectorIPCScrollBoundaryReceipt receipt;
        bool operator==(const ScrollBoundaryAccepted&) const = default;
    };
    struct FenceInstalled {
        LeaseFenceIdentity fence;
        ContinuousInstant expiresAt;
        bool operator==(const FenceInstalled&) const = default;
    };
    struct Closed { CleanupResult cleanup; bool operator==(const Closed&) const = default; };
    struct SelfTestPassed { bool operator==(const SelfTestPassed&) const = default; };
    struct RecoveryVerified { bool operator==(const RecoveryVerified&) const = default; };

    using Value = std::variant<Connected, ControllerSessionBound, BatchAccepted, MotionAccepted, PointerBarrierAccepted,
                               ScrollBoundaryAccepted, FenceInstalled, Closed, SelfTestPassed, RecoveryVerified>;

    enum class Case : std::uint8_t {
        connected, controllerSessionBound, batchAccepted, motionAccepted, pointerBarrierAccepted,
        scrollBoundaryAccepted, fenceInstalled, closed, selfTestPassed, recoveryVerified,
    };

    Value value;

    static InjectorClientReceipt connected(const InjectorIPCStatus& s) { return {Connected{s}}; }
    static InjectorClientReceipt controllerSessionBound(const SessionID& id) { return {ControllerSessionBound{id}}; }
    static InjectorClientReceipt batchAccepted(const LeaseFenceIdentity& fence, std::int64_t eventCount) {
        return {BatchAccepted{fence, eventCount}};
    }
    static InjectorClientReceipt motionAccepted(const InjectorIPCMotionReceipt& r) { return {MotionAccepted{r}}; }
    static InjectorClientReceipt pointerBarrierAccepted(const InjectorIPCPointerBarrierReceipt& r) {
        return {PointerBarrierAccepted{r}};
    }
    static InjectorClientReceipt scrollBoundaryAccepted(const InjectorIPCScrollBoundaryReceipt& r) {
        return {ScrollBoundaryAccepted{r}};
    }
    static InjectorClientReceipt fenceInstalled(const LeaseFenceIdentity& fence, ContinuousInstant expiresAt) {
        return {FenceInstalled{fence, expiresAt}};
    }
    static InjectorClientReceipt closed(CleanupResult cleanup) { return {Closed{cleanup}}; }
    static InjectorClientReceipt selfTestPassed() { return {SelfTestPassed{}}; }
    static InjectorClientReceipt recoveryVerified() { return {RecoveryVerified{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const InjectorClientReceipt&) const = default;
};

}  // namespace veltrin
