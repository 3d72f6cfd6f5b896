#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "LeaseModel/SafetyReason.hpp"
#include "PeerLink/ControlMessage.hpp"
#include "VeltrinRuntime/Input/CursorIntent.hpp"
#include "VeltrinRuntime/Input/HostInputRouteIntent.hpp"
#include "VeltrinRuntime/Input/InputRuntimeState.hpp"
#include "VeltrinRuntime/Input/SatelliteHelperIntent.hpp"

namespace veltrin {

// One order of the input control plane; the runtime carries out a list of them in order.
struct InputControlPlaneOutput {
    // Send the message on the link's reliable channel.
    struct Send { ControlMessage message; bool operator==(const Send&) const = default; };
    // Apply the order to the host's input router and report the result.
    struct HostRoute { HostInputRouteIntent intent; bool operator==(const HostRoute&) const = default; };
    // Arm or close the injector helper and report the result.
    struct SatelliteHelper { SatelliteHelperIntent intent; bool operator==(const SatelliteHelper&) const = default; };
    // Park or restore the host cursor.
    struct Cursor { CursorIntent intent; bool operator==(const Cursor&) const = default; };
    // The published input state changed.
    struct Transition { InputRuntimeState state; bool operator==(const Transition&) const = default; };
    // The logical close is complete: the input session is over for this reason.
    struct CloseLink { SafetyReason reason; bool operator==(const CloseLink&) const = default; };

    using Value = std::variant<Send, HostRoute, SatelliteHelper, Cursor, Transition, CloseLink>;
    enum class Case : std::uint8_t { send, hostRoute, satelliteHelper, cursor, transition, closeLink };

    Value value;

    static InputControlPlaneOutput send(ControlMessage message) { return {Send{std::move(message)}}; }
    static InputControlPlaneOutput hostRoute(HostInputRouteIntent intent) { return {HostRoute{std::move(intent)}}; }
    static InputControlPlaneOutput satelliteHelper(SatelliteHelperIntent intent) {
        return {SatelliteHelper{std::move(intent)}};
    }
    static InputControlPlaneOutput cursor(CursorIntent intent) { return {Cursor{std::move(intent)}}; }
    static InputControlPlaneOutput transition(InputRuntimeState state) { return {Transition{std::move(state)}}; }
    static InputControlPlaneOutput closeLink(SafetyReason reason) { return {CloseLink{reason}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    // The case name; a sent message adds its own case name, never its payload.
    std::string description() const;

    template <typename T>
    const T* get() const {
        return std::get_if<T>(&value);
    }

    bool operator==(const InputControlPlaneOutput&) const = default;
};

}  // namespace veltrin
