#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "VeltrinRuntime/Input/HostRoutePermit.hpp"

namespace veltrin {

// Where the router sends captured input: it stays on the host, it goes by a permit, or
// every hardware event is consumed and dropped.
struct HostRouteState {
    struct HostLocal { std::uint64_t resourceGeneration; bool operator==(const HostLocal&) const = default; };
    struct Remote { HostRoutePermit permit; bool operator==(const Remote&) const = default; };
    struct ConsumeOnly { std::uint64_t resourceGeneration; bool operator==(const ConsumeOnly&) const = default; };

    using Value = std::variant<HostLocal, Remote, ConsumeOnly>;
    enum class Case : std::uint8_t { hostLocal, remote, consumeOnly };

    Value value;

    static HostRouteState hostLocal(std::uint64_t resourceGeneration) { return {HostLocal{resourceGeneration}}; }
    static HostRouteState remote(const HostRoutePermit& permit) { return {Remote{permit}}; }
    static HostRouteState consumeOnly(std::uint64_t resourceGeneration) { return {ConsumeOnly{resourceGeneration}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    // The permit in `remote`, else nothing.
    const HostRoutePermit* permit() const;
    std::uint64_t resourceGeneration() const;
    // The permit's fence in `remote`, else absent.
    std::optional<LeaseFenceIdentity> fence() const;

    bool operator==(const HostRouteState&) const = default;
};

// Handed out when a capture callback begins: its identifier (from 1) and the route
// state at that moment.
struct HostRouteCallbackTicket {
    std::uint64_t id = 0;
    HostRouteState loadedState;

    bool operator==(const HostRouteCallbackTicket&) const = default;
};

// A point after which work begun under the previous resource generation must have
// drained: callbacks up to `callbackCutoff` and, by purpose, routes and held input.
struct HostRouteDrainBarrier {
    enum class Purpose : std::uint8_t { renewal = 1, quarantine = 2 };

    std::uint64_t id = 0;
    Purpose purpose = Purpose::renewal;
    std::uint64_t previousResourceGeneration = 0;
    std::uint64_t callbackCutoff = 0;
    std::uint64_t nextResourceGeneration = 0;

    bool operator==(const HostRouteDrainBarrier&) const = default;
};

}  // namespace veltrin
