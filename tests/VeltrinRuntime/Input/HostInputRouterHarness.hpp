#pragma once

// Values and a small driver for the host input router's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <variant>

#include "VeltrinRuntime/Input/HostInputRouter.hpp"

namespace veltrin {

// Reads and sets the router's private fields, under its mutex.
struct HostInputRouterTestAccess {
    static HostInputRouter::Fields fields(const HostInputRouter& router) {
        std::lock_guard guard(router.lock_);
        return router.fields_;
    }
    // Puts the router straight into a state, to show how decisions depend on it.
    static void setState(HostInputRouter& router, const HostRouteState& state) {
        std::lock_guard guard(router.lock_);
        router.fields_.state = state;
    }
    static void setCounters(HostInputRouter& router, std::optional<std::uint64_t> callbackID,
                            std::optional<std::uint64_t> barrierID, std::optional<std::uint64_t> routeID,
                            std::optional<std::uint64_t> holdID, std::optional<std::uint64_t> reliableSequence) {
        std::lock_guard guard(router.lock_);
        auto& f = router.fields_;
        if (callbackID) f.nextCallbackID = *callbackID;
        if (barrierID) f.nextBarrierID = *barrierID;
        if (routeID) f.nextRouteID = *routeID;
        if (holdID) f.nextHoldID = *holdID;
        if (reliableSequence) f.nextReliableSequence = *reliableSequence;
    }
};

namespace router_test {

constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint16_t escapeKey = 53;
constexpr std::uint16_t aKey = 0;
constexpr std::uint16_t shiftKey = 0x38;
constexpr std::uint64_t panicFlags = InputFlags::control | InputFlags::alternate | InputFlags::command;

inline ContinuousInstant at(std::uint64_t milliseconds) { return ContinuousInstant{milliseconds * ms}; }

inline SessionID session(std::uint8_t fill = 1) {
    SessionID::Storage bytes{};
    bytes.fill(fill);
    return SessionID(bytes);
}

inline LeaseFenceIdentity fence(std::uint64_t epoch = 1, std::uint64_t generation = 1, std::uint8_t sessionFill = 1) {
    return LeaseFenceIdentity{session(sessionFill), *EpochID::make(epoch), *LeaseGeneration::make(generation)};
}

// The satellite's account of the epoch of `f`: its helper posted up to `lastPosted` (0: nothing).
inline void accountFor(HostInputRouter& router, const LeaseFenceIdentity& f, std::uint64_t lastPosted, bool clean = true) {
    router.accountForSatellite(f.sessionID, f.epoch,
                               lastPosted == 0 ? std::nullopt : std::optional{*ReliableSequence::make(lastPosted)}, clean);
}

// A permit for `resourceGeneration` whose lease and motion proof run until `expiresMs`.
inline HostRoutePermit permit(HostRouteAuthorityState authority, std::uint64_t resourceGeneration,
                              LeaseFenceIdentity leaseFence = fence(), std::uint64_t expiresMs = 10'000) {
    const auto proof = MotionRouteProof::make(leaseFence.sessionID, 1, 1, 1, at(expiresMs), resourceGeneration);
    return *HostRoutePermit::make(leaseFence, at(expiresMs), authority, *proof, resourceGeneration);
}
inline HostRoutePermit routePermit(std::uint64_t generation, LeaseFenceIdentity f = fence(), std::uint64_t expiresMs = 10'000) {
    return permit(HostRouteAuthorityState::routeSatellite, generation, f, expiresMs);
}
inline HostRoutePermit holdPermit(std::uint64_t generation, LeaseFenceIdentity f, std::uint64_t expiresMs = 10'000) {
    return permit(HostRouteAuthorityState::holdDuringRenewal, generation, f, expiresMs);
}
inline HostRoutePermit quarantinePermit(std::uint64_t generation, LeaseFenceIdentity f) {
    return permit(HostRouteAuthorityState::quarantineReturn, generation, f);
}

inline InputKeyCode key(std::uint16_t code) { return *InputKeyCode::make(code); }

inline CapturedInputEvent captured(InputEvent event, std::uint64_t atMs = 1000,
                                   CapturedInputOrigin origin = CapturedInputOrigin::hardwareLocal) {
    return CapturedInputEvent{event, origin, at(atMs)};
}
inline InputEvent keyDown(std::uint16_t code, std::uint64_t flags = 0) {
    return InputEvent::keyDown(KeyInput{key(code), InputFlags{flags}, false});
}
inline InputEvent keyUp(std::uint16_t code, std::uint64_t flags = 0) {
    return InputEvent::keyUp(KeyInput{key(code), InputFlags{flags}, false});
}
inline InputEvent buttonDown(std::uint8_t number) {
    return InputEvent::mouseButtonDown(*MouseButtonInput::make(*MouseButtonNumber::make(number), 1, InputFlags{}));
}
inline InputEvent buttonUp(std::uint8_t number) {
    return InputEvent::mouseButtonUp(*MouseButtonInput::make(*MouseButtonNumber::make(number), 1, InputFlags{}));
}
inline InputEvent moved() {
    return InputEvent::mouseMoved(PointerInput{*PointerDelta::make(3, 4, PointerDeltaKind::individual), InputFlags{}});
}
inline InputEvent scroll(ScrollPhase phase) {
    const auto axis = [](std::int64_t v) { return *ScrollAxisValues::make(v, v * 65536, v, ScrollDeltaKind::individual); };
    return InputEvent::scrollDelta(*ScrollInput::make({1, ScrollUnit::pixel, InputFlags{}, axis(1), axis(0), axis(0), 0,
                                                       true, phase, MomentumPhase::none, 7, std::nullopt}));
}
// A scroll delta outside any gesture: it opens no scroll segment.
inline InputEvent scrollDelta() { return scroll(ScrollPhase::none); }
// A delta that claims to begin a gesture is no coalescible delta: the ledger refuses it.
inline InputEvent invalidScrollDelta() { return scroll(ScrollPhase::began); }

template <typename Case>
bool isCase(const HostInputRouteDecision& decision) {
    return std::holds_alternative<Case>(decision.value);
}
inline std::optional<HostInputDropReason> dropReason(const HostInputRouteDecision& decision) {
    if (const auto* drop = std::get_if<HostInputRouteDecision::ConsumeDrop>(&decision.value)) return drop->reason;
    return std::nullopt;
}
inline const HostRoutedInput& enqueued(const HostInputRouteDecision& decision) {
    return std::get<HostInputRouteDecision::ConsumeEnqueue>(decision.value).routed;
}

template <typename T>
std::optional<HostInputRouterError> routerError(const std::expected<T, HostInputRouterFailure>& result) {
    if (result) return std::nullopt;
    if (const auto* e = std::get_if<HostInputRouterError>(&result.error())) return *e;
    return std::nullopt;
}

// One router with its capture thread played by hand.
struct RouterDriver {
    std::shared_ptr<HostInputRouter> router =
        std::make_shared<HostInputRouter>(1, PanicShortcut::recommended());
    std::uint64_t tapGeneration = 0;
    // Routes are handed to the link as soon as they are made, as the hot path does with a link
    // that keeps up; off, they wait for it.
    bool handToLink = true;

    // Installs a baseline of nothing held, as a fresh capture run would.
    void installNeutralBaseline() {
        const auto baselineFence = router->beginPhysicalInputBaseline(++tapGeneration);
        ASSERT_TRUE(baselineFence.has_value());
        ASSERT_TRUE(router->installPhysicalInputBaseline(
            *PhysicalInputBaseline::make(*baselineFence, {}, {}, InputFlags{})));
    }

    // One whole callback: begin, route, finish.
    HostInputRouteDecision send(const InputEvent& event, std::uint64_t nowMs = 1000, std::optional<std::uint64_t> capturedMs = {},
                                CapturedInputOrigin origin = CapturedInputOrigin::hardwareLocal) {
        const auto ticket = router->beginCallback();
        EXPECT_TRUE(ticket.has_value());
        if (!ticket) return HostInputRouteDecision::passLocal();
        auto decision = router->route(captured(event, capturedMs.value_or(nowMs), origin), *ticket, at(nowMs));
        router->finishCallback(*ticket);
        if (const auto* enqueue = std::get_if<HostInputRouteDecision::ConsumeEnqueue>(&decision.value);
            enqueue && handToLink) {
            EXPECT_TRUE(router->claimForLink(enqueue->routed.routeID));
        }
        return decision;
    }

    // Completes every pending route, as the link would after taking them.
    void completeAllRoutes() {
        for (const auto& [id, route] : HostInputRouterTestAccess::fields(*router).pendingRoutes) {
            router->completeEnqueue(id);
        }
    }

    HostRouteState state() const { return router->state(); }
    HostRouterSafetyProjection projection() const { return router->safetyProjection(); }
};

}  // namespace router_test
}  // namespace veltrin
