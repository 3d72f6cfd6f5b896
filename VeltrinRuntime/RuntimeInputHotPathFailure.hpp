#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "LeaseModel/SessionID.hpp"
#include "VeltrinRuntime/Input/EventTapOperatingMode.hpp"
#include "VeltrinRuntime/Input/HostRouterSafetyProjection.hpp"
#include "VeltrinRuntime/Input/PanicTrigger.hpp"

namespace veltrin {

// What the input hot path reports to the runtime, with the session it concerns.
struct RuntimeInputHotPathFailure {
    // A routed item found no open host session of its own, or the link refused it.
    struct ReliableSend { SessionID sessionID; bool operator==(const ReliableSend&) const = default; };
    // Received reliable input was refused or the injector did not accept it; `late` when the
    // helper refused it because its lease had run out or was closing.
    struct ReliableReceive {
        SessionID sessionID;
        bool late = false;
        bool operator==(const ReliableReceive&) const = default;
    };
    // Motion could not be coalesced, prepared or sent, or a motion-fence change failed.
    struct MotionSend { SessionID sessionID; bool operator==(const MotionSend&) const = default; };
    // A received motion snapshot was refused or the injector did not accept it; `late` as above.
    struct MotionReceive {
        SessionID sessionID;
        bool late = false;
        bool operator==(const MotionReceive&) const = default;
    };
    struct ReliablePathClosed {
        SessionID sessionID;
        std::optional<HostRouterSafetyProjection> projection;
        bool operator==(const ReliablePathClosed&) const = default;
    };
    struct EventTap {
        SessionID sessionID;
        EventTapEmergencyReason reason;
        HostRouterSafetyProjection projection;
        bool operator==(const EventTap&) const = default;
    };
    // A routed item could not be expressed as a link item.
    struct UnsupportedReliableOperation {
        SessionID sessionID;
        bool operator==(const UnsupportedReliableOperation&) const = default;
    };
    struct InjectorSessionBinding { SessionID sessionID; bool operator==(const InjectorSessionBinding&) const = default; };
    struct RouteCoordinator { SessionID sessionID; bool operator==(const RouteCoordinator&) const = default; };
    // The panic shortcut was seen and the consume-only guard is in place.
    struct Panic {
        std::optional<SessionID> sessionID;
        PanicTrigger trigger;
        bool operator==(const Panic&) const = default;
    };

    using Value = std::variant<ReliableSend, ReliableReceive, MotionSend, MotionReceive, ReliablePathClosed, EventTap,
                               UnsupportedReliableOperation, InjectorSessionBinding, RouteCoordinator, Panic>;
    enum class Case : std::uint8_t {
        reliableSend, reliableReceive, motionSend, motionReceive, reliablePathClosed, eventTap,
        unsupportedReliableOperation, injectorSessionBinding, routeCoordinator, panic,
    };

    Value value;

    static RuntimeInputHotPathFailure reliableSend(const SessionID& id) { return {ReliableSend{id}}; }
    static RuntimeInputHotPathFailure reliableReceive(const SessionID& id, bool late = false) {
        return {ReliableReceive{id, late}};
    }
    static RuntimeInputHotPathFailure motionSend(const SessionID& id) { return {MotionSend{id}}; }
    static RuntimeInputHotPathFailure motionReceive(const SessionID& id, bool late = false) {
        return {MotionReceive{id, late}};
    }
    // The helper refused input because its lease had run out or was closing.
    bool refusedLate() const;
    static RuntimeInputHotPathFailure reliablePathClosed(const SessionID& id,
                                                         std::optional<HostRouterSafetyProjection> projection) {
        return {ReliablePathClosed{id, std::move(projection)}};
    }
    static RuntimeInputHotPathFailure eventTap(const SessionID& id, EventTapEmergencyReason reason,
                                               const HostRouterSafetyProjection& projection) {
        return {EventTap{id, reason, projection}};
    }
    static RuntimeInputHotPathFailure unsupportedReliableOperation(const SessionID& id) {
        return {UnsupportedReliableOperation{id}};
    }
    static RuntimeInputHotPathFailure injectorSessionBinding(const SessionID& id) { return {InjectorSessionBinding{id}}; }
    static RuntimeInputHotPathFailure routeCoordinator(const SessionID& id) { return {RouteCoordinator{id}}; }
    static RuntimeInputHotPathFailure panic(std::optional<SessionID> id, const PanicTrigger& trigger) {
        return {Panic{id, trigger}};
    }

    Case kind() const { return static_cast<Case>(value.index()); }
    // The case name; never the payload.
    std::string_view description() const;
    // The session the failure concerns; absent only for a panic outside any session.
    std::optional<SessionID> sessionID() const;

    bool operator==(const RuntimeInputHotPathFailure&) const = default;
};

}  // namespace veltrin
