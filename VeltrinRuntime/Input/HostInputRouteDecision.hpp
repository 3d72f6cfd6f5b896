#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "VeltrinRuntime/Input/HostRoutedInput.hpp"
#include "VeltrinRuntime/Input/PanicTrigger.hpp"

namespace veltrin {

// Why the router consumed an event without routing or holding it.
enum class HostInputDropReason : std::uint8_t {
    privateFeatureProbe = 1, quarantine, consumeOnly, expiredPermit, expiredEvent, invalidCapturedEvent,
    callbackQueueOverflow, holdQueueOverflow, identifierOverflow, invalidCallbackTicket,
    // A key for the host that waits behind keys the satellite may not have posted.
    owedHome,
};

std::string_view description(HostInputDropReason reason);

// The router's answer for one captured event. Every case but `passLocal` removes the
// event from the host's event stream.
struct HostInputRouteDecision {
    struct ConsumeEnqueue { HostRoutedInput routed; bool operator==(const ConsumeEnqueue&) const = default; };
    struct ConsumeHold { HostHoldReceipt receipt; bool operator==(const ConsumeHold&) const = default; };
    struct ConsumeDrop { HostInputDropReason reason; bool operator==(const ConsumeDrop&) const = default; };
    struct Panic { PanicTrigger trigger; bool operator==(const Panic&) const = default; };
    struct PassLocal { bool operator==(const PassLocal&) const = default; };

    using Value = std::variant<ConsumeEnqueue, ConsumeHold, ConsumeDrop, Panic, PassLocal>;
    enum class Case : std::uint8_t { consumeEnqueue, consumeHold, consumeDrop, panic, passLocal };

    Value value;

    static HostInputRouteDecision consumeEnqueue(const HostRoutedInput& r) { return {ConsumeEnqueue{r}}; }
    static HostInputRouteDecision consumeHold(HostHoldReceipt r) { return {ConsumeHold{r}}; }
    static HostInputRouteDecision consumeDrop(HostInputDropReason r) { return {ConsumeDrop{r}}; }
    static HostInputRouteDecision panic(const PanicTrigger& t) { return {Panic{t}}; }
    static HostInputRouteDecision passLocal() { return {PassLocal{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }

    bool operator==(const HostInputRouteDecision&) const = default;
};

}  // namespace veltrin
