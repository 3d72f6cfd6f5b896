#include <gtest/gtest.h>

#include <random>

#include "InjectorCoreFakes.hpp"

namespace veltrin {
namespace {

using namespace test;

// Random sessions against the core: arms and renewals, key, button and modifier
// events (some out of step), motion (some ahead of its state), barriers, turns
// with failing posts and unobserved probes, clock jumps past the expiry, watchdog
// callbacks, wakes, requested closes, recovery and a final shutdown. Whenever the
// core is at rest (idle or shut down, nothing queued) the machine model of the
// sink must hold no key and no button, and both ledgers must be neutral.
TEST(InjectorServiceCoreProperty, NoCloseEverLeavesAKeyOrButtonHeld) {
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](std::uint32_t n) { return random() % n; };
        const auto chance = [&](std::uint32_t percent) { return pick(100) < percent; };

        CoreHarness h;
        std::uint32_t postFailurePercent = pick(4) * 5;
        h.sink->policy = [&](const InjectorPostCommand& command) {
            if (chance(postFailurePercent)) return InjectorSinkResult::failed;
            return isProbe(command) ? InjectorSinkResult::probeObserved : InjectorSinkResult::posted;
        };
        h.core->start();

        std::uint64_t epoch = 0;
        std::uint64_t generation = 1;
        std::uint64_t version = 0;
        std::uint64_t sequence = 0;
        std::uint64_t motionSequence = 0;
        std::int64_t totalDx = 0;
        std::optional<LeaseFenceIdentity> leased;

        const auto atRest = [&] {
            const auto phase = h.core->currentPhase().kind();
            if ((phase == InjectorServicePhase::Case::idle || phase == InjectorServicePhase::Case::shutdown) &&
                h.core->queuedPostCount() == 0) {
                EXPECT_TRUE(h.sink->nothingHeld()) << "held keys " << h.sink->heldKeys.size() << ", buttons "
                                                   << h.sink->heldButtons.size();
                EXPECT_TRUE(h.core->isLedgerNeutral());
            }
        };

        for (int step = 0; step < 250; ++step) {
            const auto phase = h.core->currentPhase().kind();
            const bool active = phase == InjectorServicePhase::Case::active;
            switch (pick(14)) {
                case 0:
                    if (phase == InjectorServicePhase::Case::idle) {
                        if (h.core->requiresRecovery() && h.core->beginRecoverySweep()) break;
                        if (auto permit = h.core->acquireSelfTestPermit();
                            std::holds_alternative<InjectionSelfTestPermit>(permit)) {
                            h.core->finalizeSelfTestPermit(std::get<InjectionSelfTestPermit>(permit),
                                                           InjectionSelfTestPermitOutcome::passed);
                        }
                        const auto next = fence(1, ++epoch, generation = 1);
                        if (h.core->arm(next, h.clock->in(1 + pick(750))) == InjectorArmResult::armed()) {
                            leased = next;
                            version = sequence = motionSequence = 0;
                            totalDx = 0;
                        }
                    }
                    break;
                case 1:
                    if (active && leased) {
                        const auto renewed = fence(1, epoch, generation + 1);
                        if (h.core->arm(renewed, h.clock->in(1 + pick(750))) == InjectorArmResult::armed()) {
                            leased = renewed;
                            ++generation;
                        }
                    }
                    break;
                case 2:
                case 3:
                case 4:
                    if (active && leased) {
                        const auto code = static_cast<std::uint16_t>(pick(4));
                        const auto number = static_cast<std::uint8_t>(1 + pick(3));
                        const InputEvent events[] = {
                            keyDown(code), keyUp(code), buttonDown(number), buttonUp(number),
                            InputEvent::flagsChanged(FlagsChangedInput{key(56), InputFlags{0x20000}, chance(50)}),
                        };
                        const bool outOfStep = chance(3);
                        const auto event = tagged(*leased, sequence + 1, version + (outOfStep ? 2 : 1), events[pick(5)]);
                        if (h.core->enqueueOrdinary(event) == InjectorAdmissionResult::accepted()) {
                            ++sequence;
                            ++version;
                            totalDx = 0;
                        }
                    }
                    break;
                case 5:
                case 6:
                    if (active && leased) {
                        const bool ahead = chance(20);
                        const std::int64_t dx = ahead ? static_cast<std::int64_t>(pick(50)) : totalDx + static_cast<std::int64_t>(pick(50));
                        if (!ahead) totalDx = dx;
                        h.core->enqueueMotion(received(*leased, version + (ahead ? 1 : 0), ++motionSequence,
                                                       pointerTotal(dx, 0), std::nullopt,
                                                       h.clock->in(pick(100)).nanoseconds));
                    }
                    break;
                case 7:
                    if (active && leased) {
                        auto operation = PointerBarrierOperation::make(
                            tagged(*leased, sequence + 1, version, InputEvent::pointerBarrier(pointerTotal(totalDx, 0))),
                            closure(version, motionSequence, pointerTotal(totalDx, 0)));
                        if (operation && h.core->enqueuePointerBarrier(*operation).kind() ==
                                             InjectorPointerBarrierAdmissionResult::Case::accepted) {
                            ++sequence;
                        }
                    }
                    break;
                case 8:
                case 9:
                case 10: h.core->processTurn(); break;
                case 11: h.clock->advance(pick(400) * 1'000'000); break;
                case 12:
                    if (chance(50)) {
                        if (auto callback = h.watchdog->take()) callback();
                    } else {
                        h.core->handleWake();
                    }
                    break;
                case 13:
                    if (chance(10)) postFailurePercent = pick(4) * 5;
                    h.core->requestClose();
                    break;
            }
            atRest();
        }
        h.core->shutdown();
        h.drain();
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::shutdown());
        EXPECT_TRUE(h.sink->nothingHeld());
    }
}

}  // namespace
}  // namespace veltrin
