#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include "Toolkit/SerialQueue.hpp"
#include "tests/VeltrinRuntime/RuntimeInputHotPathHarness.hpp"

namespace veltrin {
namespace {

using namespace hot_path_test;
using namespace std::chrono_literals;
using Access = RuntimeInputHotPathTestAccess;

// Waits for `done`; a deadlock cannot be unwound, so the process stops with a message.
void awaitOrAbort(std::future<void>& done, const char* what) {
    if (done.wait_for(120s) == std::future_status::ready) return;
    std::fprintf(stderr, "deadlock: %s did not finish\n", what);
    std::abort();
}

// The tap's thread routes at about 1 kHz, the panic chord among its keys, while the main
// thread applies every kind of route intent, re-applies panics and changes the session, and
// the link answers every send and closes the reliable path on a thread of its own. Under the
// thread sanitizer this checks the lock order of intents, settlements, guards and path
// closures against the tap thread; everywhere it checks that nothing deadlocks, every
// intent is completed exactly once and every routed item is finished.
TEST(RuntimeInputHotPathConcurrency, IntentsGuardsAndPathClosuresRaceTheTapWithoutLosingAnything) {
    HostRig rig;
    // Declared before the link's queue, whose last answers may still run as it is destroyed.
    std::atomic<std::uint64_t> answers = 0;
    SerialQueue linkQueue("test.link");
    auto answerLater = [&](RuntimeInputHotPath::SendCompletion done) {
        linkQueue.async([&, done = std::move(done)] {
            const auto n = answers.fetch_add(1);
            done(n % 17 != 0);  // now and then the link refuses
        });
    };
    const auto hostSender = [&](const ReliableInputControl&, RuntimeInputHotPath::SendCompletion done) {
        answerLater(std::move(done));
    };
    const auto motionSender = [&](const MotionSnapshot&, RuntimeInputHotPath::SendCompletion done) {
        answerLater(std::move(done));
    };
    const auto fenceSetter = [&](const std::optional<LeaseFenceIdentity>&, RuntimeInputHotPath::SendCompletion done) {
        answerLater(std::move(done));
    };
    const auto activate = [&] {
        rig.hotPath->activate(linkContext(PeerRole::host), hostSender, motionSender, fenceSetter);
    };
    rig.installNeutralBaseline();
    activate();

    std::atomic<int> applied = 0;
    std::atomic<int> completed = 0;
    std::atomic<int> completedTwice = 0;
    const auto apply = [&](const HostInputRouteIntent& intent) {
        applied.fetch_add(1);
        auto once = std::make_shared<std::atomic<bool>>(false);
        rig.hotPath->applyHostRouteIntent(intent, rig.clock->now(), [&, once](const HostInputRouteIntent&, bool) {
            if (once->exchange(true)) completedTwice.fetch_add(1);
            completed.fetch_add(1);
        });
    };

    std::atomic<bool> stop = false;
    std::promise<void> tapDone;
    auto tapFinished = tapDone.get_future();
    std::thread tap([&] {
        std::uint64_t n = 0;
        while (!stop.load()) {
            const std::uint64_t now = 1000 + n / 8;  // the captured instants stay fresh for the router
            switch (n % 10) {
            case 0: rig.send(keyDown(aKey), now); break;
            case 1: rig.send(keyUp(aKey), now); break;
            case 2: case 3: rig.send(moved(), now); break;
            case 4: rig.send(buttonDown(1), now); break;
            case 5: rig.send(buttonUp(1), now); break;
            case 6: if (n % 70 == 6) rig.send(keyDown(escapeKey, panicFlags), now); break;
            case 7: rig.send(keyUp(escapeKey), now); break;
            default: rig.send(moved(), now); break;
            }
            ++n;
            std::this_thread::sleep_for(1ms);
        }
        tapDone.set_value();
    });

    std::promise<void> mainDone;
    auto mainFinished = mainDone.get_future();
    std::thread main([&] {
        std::mt19937 random(7);
        std::uint64_t lease = 1;
        const auto until = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < until) {
            // Orders aimed at the router's current generation, so that some take effect.
            const std::uint64_t g = rig.router->state().resourceGeneration();
            switch (random() % 9) {
            case 0: apply(HostInputRouteIntent::installInitial(routePermit(g + 1, fence(1, lease)))); break;
            case 1: apply(HostInputRouteIntent::beginRenewalHold(holdPermit(g + 1, fence(1, ++lease)))); break;
            case 2: apply(HostInputRouteIntent::commitRenewal(routePermit(g + 1, fence(1, lease)))); break;
            case 3: apply(HostInputRouteIntent::beginReturnQuarantine(quarantinePermit(g + 1, fence(1, lease)))); break;
            case 4:
                apply(HostInputRouteIntent::settleHost(
                    g + 1, {g, fence(1, lease), HostReturnSettlementBasis::failbackDeadline}));
                apply(HostInputRouteIntent::settleHost(g + 1, {g, std::nullopt, HostReturnSettlementBasis::noRemoteAuthority}));
                break;
            case 5: linkQueue.async([&] { rig.hotPath->reliablePathClosed(session()); }); break;
            case 6: (void)rig.hotPath->installPanicReturnGuard(rig.clock->now()); break;
            case 7:
                rig.hotPath->deactivate(session());
                activate();
                break;
            case 8: (void)rig.hotPath->hostTapIsRunning(session()); break;
            }
            std::this_thread::sleep_for(2ms);
        }
        mainDone.set_value();
    });

    awaitOrAbort(mainFinished, "the main thread");
    stop.store(true);
    awaitOrAbort(tapFinished, "the tap thread");
    main.join();
    tap.join();

    // Ending the session finishes what is queued; what is in flight finishes on its answer.
    rig.hotPath->deactivate(std::nullopt);
    for (int i = 0; i < 1000 && (rig.pending() != 0 || completed.load() != applied.load()); ++i) {
        linkQueue.sync([] {});
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(rig.pending(), 0);
    EXPECT_EQ(completed.load(), applied.load());
    EXPECT_EQ(completedTwice.load(), 0);
    EXPECT_GT(answers.load(), 0u);
    // No answer may run after this frame's counters are gone.
    linkQueue.sync([] {});
}

}  // namespace
}  // namespace veltrin
