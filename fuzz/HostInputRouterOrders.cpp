// Drives the host input router with orders and timings taken from the input: callbacks
// begun, routed and finished in any order, tickets reused, routes completed late or twice,
// clocks running backwards, every transition with fresh, stale or foreign generations and
// fences, counters near their end, routes handed to the link or not. Checks after every step
// that the queues add up, that every pending route is one handed out and not yet completed,
// that only routes the link never got are taken back, and that a refused transition changed
// nothing unless it recorded an abort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "VeltrinRuntime/Input/HostInputRouter.hpp"

namespace veltrin {

struct HostInputRouterTestAccess {
    using Fields = HostInputRouter::Fields;
    static Fields fields(const HostInputRouter& router) {
        std::lock_guard guard(router.lock_);
        return router.fields_;
    }
    static void setCounters(HostInputRouter& router, std::uint64_t value) {
        std::lock_guard guard(router.lock_);
        auto& f = router.fields_;
        f.nextCallbackID = std::max(f.nextCallbackID, value);
        f.nextBarrierID = std::max(f.nextBarrierID, value);
        f.nextRouteID = std::max(f.nextRouteID, value);
        f.nextHoldID = std::max(f.nextHoldID, value);
        f.nextReliableSequence = std::max(f.nextReliableSequence, value);
    }
};

namespace {

using Access = HostInputRouterTestAccess;
constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

void require(bool condition) {
    if (!condition) std::abort();
}

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool empty() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

LeaseFenceIdentity fenceOf(std::uint8_t session, std::uint64_t epoch, std::uint64_t generation) {
    SessionID::Storage bytes{};
    bytes.fill(session);
    return LeaseFenceIdentity{SessionID(bytes), *EpochID::make(epoch), *LeaseGeneration::make(generation)};
}

InputEvent eventOf(std::uint8_t choice) {
    const auto key = [](std::uint16_t code) { return *InputKeyCode::make(code); };
    const auto button = [](std::uint8_t number) {
        return *MouseButtonInput::make(*MouseButtonNumber::make(number), 1, InputFlags{});
    };
    const auto scroll = [](ScrollPhase phase) {
        const auto axis = *ScrollAxisValues::make(1, 65536, 1, ScrollDeltaKind::individual);
        const auto zero = *ScrollAxisValues::make(0, 0, 0, ScrollDeltaKind::individual);
        return *ScrollInput::make({1, ScrollUnit::pixel, InputFlags{}, axis, zero, zero, 0, true, phase,
                                   MomentumPhase::none, 7, std::nullopt});
    };
    constexpr std::uint64_t panicFlags = InputFlags::control | InputFlags::alternate | InputFlags::command;
    switch (choice % 10) {
        case 0: return InputEvent::keyDown(KeyInput{key(choice % 3), InputFlags{}, false});
        case 1: return InputEvent::keyUp(KeyInput{key(choice % 3), InputFlags{}, false});
        case 2: return InputEvent::mouseButtonDown(button(1 + choice % 2));
        case 3: return InputEvent::mouseButtonUp(button(1 + choice % 2));
        case 4: return InputEvent::mouseMoved(PointerInput{*PointerDelta::make(1, 1, PointerDeltaKind::individual), InputFlags{}});
        case 5: return InputEvent::scrollDelta(scroll(ScrollPhase::none));
        case 6: return InputEvent::scrollDelta(scroll(ScrollPhase::began));  // refused by the ledger
        case 7: return InputEvent::keyDown(KeyInput{key(53), InputFlags{panicFlags}, false});
        case 8: return InputEvent::keyUp(KeyInput{key(53), InputFlags{}, false});
        default: return InputEvent::pointerBarrier(PointerInput{*PointerDelta::make(0, 0, PointerDeltaKind::individual), InputFlags{}});
    }
}

struct Harness {
    HostInputRouter router{1, PanicShortcut::recommended()};
    std::vector<HostRouteCallbackTicket> tickets;
    std::set<std::uint64_t> outstanding;  // routes handed out and not completed
    std::set<std::uint64_t> claimed;      // of those, the ones the link got
    std::vector<HostRouteDrainBarrier> barriers;
    std::uint64_t nowMs = 1000;
    std::uint64_t leaseGeneration = 1;
    std::uint64_t tapGeneration = 0;

    std::uint64_t generation(std::uint8_t choice) {
        const std::uint64_t current = router.state().resourceGeneration();
        return choice % 4 == 0 ? current : current + 1 + choice % 2;
    }
    HostRoutePermit permit(Input& in, HostRouteAuthorityState authority, std::uint64_t resourceGeneration) {
        const std::uint8_t choice = in.byte();
        const auto current = router.state().fence();
        LeaseFenceIdentity fence = current && choice % 3 != 0
                                       ? fenceOf(current->sessionID.bytes()[0], current->epoch.rawValue(),
                                                 current->generation.rawValue() + (choice % 3 == 2 ? 1 : 0))
                                       : fenceOf(1 + choice % 2, 1 + (choice >> 2) % 2, ++leaseGeneration);
        const std::uint64_t expires = nowMs + 1 + in.byte() * 10;
        const auto proof = *MotionRouteProof::make(fence.sessionID, 1, 1, 1, ContinuousInstant{expires * ms},
                                                   std::max<std::uint64_t>(resourceGeneration, 1));
        auto made = HostRoutePermit::make(fence, ContinuousInstant{expires * ms}, authority, proof,
                                          std::max<std::uint64_t>(resourceGeneration, 1));
        return *made;
    }
    // A refused transition changes nothing unless it latched an abort.
    template <typename Result>
    void checkRefusal(const Access::Fields& before, const Result& result, bool mayRecordAbort) {
        if (result) return;
        const auto after = Access::fields(router);
        if (mayRecordAbort && !before.abort && after.abort) return;
        require(after == before);
    }

    void checkInvariants() {
        const auto f = Access::fields(router);
        // A route gone without its completion was taken back as input came home: never one the
        // link got.
        for (auto it = outstanding.begin(); it != outstanding.end();) {
            if (f.pendingRoutes.contains(*it)) {
                ++it;
                continue;
            }
            require(!claimed.contains(*it));
            it = outstanding.erase(it);
        }
        std::int64_t routeBytes = 0;
        for (const auto& [id, route] : f.pendingRoutes) {
            require(outstanding.contains(id));
            routeBytes += route.byteCount;
        }
        require(f.pendingRoutes.size() == outstanding.size());
        require(routeBytes == f.pendingRouteBytes && routeBytes <= HostInputRouter::callbackQueueByteLimit);
        require(static_cast<std::int64_t>(f.pendingRoutes.size()) <= HostInputRouter::callbackQueueCountLimit);
        std::int64_t heldBytes = 0;
        for (const auto& held : f.heldInputs) heldBytes += held.captured.estimatedByteCount();
        require(heldBytes == f.heldBytes && heldBytes <= HostInputRouter::holdQueueByteLimit);
        require(static_cast<std::int64_t>(f.heldInputs.size()) <= HostInputRouter::holdQueueCountLimit);
        if (f.abort) require(f.state.kind() == HostRouteState::Case::consumeOnly && f.heldInputs.empty());
        const auto projection = router.safetyProjection();
        require(projection.callbackQueueCount == static_cast<std::int64_t>(outstanding.size()));
        // Keys owed home while the satellite's account is awaited stay put, in order.
        require(f.keysSentToSatellite.size() <= HostInputRouter::keysSentLimit);
        require(f.keysAwaitingLateAccount.size() <= HostInputRouter::keysSentLimit);
        if (f.owedHomeWaitsForAccount) require(!f.keysSentToSatellite.empty() && !router.owesInputHome());
    }

    void step(Input& in) {
        const std::uint8_t op = in.byte();
        const auto before = Access::fields(router);
        switch (op % 19) {
            case 0:
                if (tickets.size() < 8) {
                    if (auto ticket = router.beginCallback()) tickets.push_back(*ticket);
                }
                break;
            case 1: {
                if (tickets.empty()) break;
                const auto& ticket = tickets[in.byte() % tickets.size()];
                const std::uint8_t kind = in.byte();
                const auto origin = kind % 16 == 0 ? CapturedInputOrigin::otherSynthetic
                                    : kind % 16 == 1 ? CapturedInputOrigin::veltrinPrivateProbe
                                                     : CapturedInputOrigin::hardwareLocal;
                const std::uint8_t age = in.byte();
                const std::uint64_t capturedMs = age < 16 ? nowMs + age : nowMs - std::min<std::uint64_t>(nowMs, age * 2);
                const auto decision =
                    router.route(CapturedInputEvent{eventOf(kind >> 4), origin, ContinuousInstant{capturedMs * ms}}, ticket,
                                 ContinuousInstant{nowMs * ms});
                if (const auto* routed = std::get_if<HostInputRouteDecision::ConsumeEnqueue>(&decision.value)) {
                    require(outstanding.insert(routed->routed.routeID).second);
                    if (age % 2 == 0) {
                        require(router.claimForLink(routed->routed.routeID));
                        claimed.insert(routed->routed.routeID);
                    }
                }
                break;
            }
            case 2:
                if (!tickets.empty()) {
                    const std::size_t i = in.byte() % tickets.size();
                    router.finishCallback(tickets[i]);
                    tickets.erase(tickets.begin() + static_cast<std::ptrdiff_t>(i));
                }
                break;
            case 3:
                if (!outstanding.empty()) {
                    auto it = outstanding.begin();
                    std::advance(it, in.byte() % outstanding.size());
                    if (!claimed.contains(*it)) {
                        // Handed to the link now: still pending, so it can be.
                        require(router.claimForLink(*it));
                        claimed.insert(*it);
                        break;
                    }
                    router.completeEnqueue(*it);
                    router.completeEnqueue(*it);  // a second completion is ignored
                    require(!router.claimForLink(*it));
                    claimed.erase(*it);
                    outstanding.erase(it);
                }
                break;
            case 4: nowMs += in.byte(); break;
            case 5: {
                const auto result = router.publishRemote(permit(in, HostRouteAuthorityState::routeSatellite, generation(in.byte())));
                checkRefusal(before, result, false);
                break;
            }
            case 6:
            case 7: {
                const auto authority = op % 19 == 6 ? HostRouteAuthorityState::holdDuringRenewal : HostRouteAuthorityState::quarantineReturn;
                const auto result = router.publishRemote(permit(in, authority, generation(in.byte())));
                checkRefusal(before, result, true);
                if (result && *result) barriers.push_back(**result);
                break;
            }
            case 8: checkRefusal(before, router.stageInitialRemote(permit(in, HostRouteAuthorityState::routeSatellite, generation(in.byte()))), false); break;
            case 9: {
                const auto& staged = before.state;
                if (staged.kind() != HostRouteState::Case::consumeOnly || !before.returnFence) break;
                const auto proof = *MotionRouteProof::make(before.returnFence->sessionID, 1, 1, 1, ContinuousInstant{(nowMs + 500) * ms},
                                                           staged.resourceGeneration());
                const auto p = *HostRoutePermit::make(*before.returnFence, ContinuousInstant{(nowMs + 500) * ms},
                                                      HostRouteAuthorityState::routeSatellite, proof, staged.resourceGeneration());
                checkRefusal(before, router.commitStagedInitialRemote(p), false);
                break;
            }
            case 10: {
                if (barriers.empty()) break;
                const auto barrier = barriers[in.byte() % barriers.size()];
                const auto result = router.commitHeldEvents(permit(in, HostRouteAuthorityState::routeSatellite, generation(in.byte())),
                                                            barrier, ContinuousInstant{nowMs * ms});
                checkRefusal(before, result, true);
                if (result) {
                    for (const auto& routed : result->routed) require(outstanding.insert(routed.routeID).second);
                }
                break;
            }
            case 11:
                if (!barriers.empty()) (void)router.completeDrainBarrier(barriers[in.byte() % barriers.size()]);
                break;
            case 12: {
                const std::uint8_t choice = in.byte();
                const auto fence = choice % 2 ? std::optional(fenceOf(1, 1, leaseGeneration)) : std::nullopt;
                checkRefusal(before, router.beginReturnConsumeOnly(generation(choice >> 1), fence), false);
                break;
            }
            case 13: {
                const std::uint8_t choice = in.byte();
                const auto fence = choice % 2 ? before.returnFence : std::nullopt;
                checkRefusal(before, router.adoptConsumeOnlyGuard(before.state.resourceGeneration() + (choice >> 1) % 2, fence), false);
                break;
            }
            case 14: {
                const std::uint8_t choice = in.byte();
                const auto fence = choice % 2 ? (before.returnFence ? before.returnFence : before.state.fence()) : std::nullopt;
                const HostReturnSettlementProof proof{before.state.resourceGeneration(), fence,
                                                      static_cast<HostReturnSettlementBasis>(1 + (choice >> 1) % 3)};
                checkRefusal(before, router.settleHost(generation(choice >> 3), proof), false);
                break;
            }
            case 15: {
                const auto fence = router.beginPhysicalInputBaseline(tapGeneration + in.byte() % 2);
                if (fence) {
                    tapGeneration = fence->tapGeneration();
                    (void)router.installPhysicalInputBaseline(*PhysicalInputBaseline::make(*fence, {}, {}, InputFlags{}));
                }
                break;
            }
            case 16:
                // Counters near their end.
                if (in.byte() == 0xFF) Access::setCounters(router, maxU64 - in.byte() % 4);
                break;
            case 17: {
                const std::uint8_t choice = in.byte();
                const auto fence = fenceOf(1 + choice % 2, 1 + (choice >> 1) % 2, 1);
                const std::uint8_t posted = in.byte();
                router.accountForSatellite(fence.sessionID, fence.epoch,
                                           posted == 0 ? std::nullopt : std::optional(*ReliableSequence::make(posted)),
                                           (choice >> 2) % 4 != 0);
                break;
            }
            case 18: {
                const auto owed = router.takeInputOwedHome();
                for (const auto& event : owed) {
                    require(event.kind() == InputEvent::Case::keyDown || event.kind() == InputEvent::Case::keyUp);
                }
                break;
            }
        }
        checkInvariants();
    }
};

}  // namespace
}  // namespace veltrin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    veltrin::Input in{data, size};
    veltrin::Harness harness;
    int steps = 0;
    while (!in.empty() && steps++ < 400) harness.step(in);
    return 0;
}
