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

// The tap's thread routes at about 1 kHz while the main thread changes the session and the
// motion lane and the link answers every send on a thread of its own.
TEST(RuntimeInputHotPathConcurrency, TapMainAndLinkThreadsNeverDeadlockAndEveryItemIsFinished) {
    HostRig rig;
    SerialQueue linkQueue("test.link");
    std::atomic<std::uint64_t> answers = 0;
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
    ASSERT_TRUE(Access::installRoute(*rig.hotPath, routePermit(2)));

    std::atomic<bool> stop = false;
    std::promise<void> tapDone;
    auto tapFinished = tapDone.get_future();
    std::thread tap([&] {
        std::uint64_t n = 0;
        while (!stop.load()) {
            const std::uint64_t now = 1000 + n / 8;  // the captured instants stay fresh for the router
            switch (n % 6) {
            case 0: rig.send(keyDown(aKey), now); break;
            case 1: rig.send(keyUp(aKey), now); break;
            case 2: case 3: rig.send(moved(), now); break;
            case 4: rig.send(buttonDown(1), now); break;
            case 5: rig.send(buttonUp(1), now); break;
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
        const auto until = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < until) {
            switch (random() % 4) {
            case 0: activate(); break;
            case 1: Access::installCoalescer(*rig.hotPath, fence()); break;
            case 2: (void)rig.hotPath->hostTapIsRunning(session()); break;
            case 3:
                rig.hotPath->deactivate(session());
                activate();
                Access::installCoalescer(*rig.hotPath, fence());
                break;
            }
            std::this_thread::sleep_for(5ms);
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
    for (int i = 0; i < 1000 && rig.pending() != 0; ++i) {
        linkQueue.sync([] {});
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(rig.pending(), 0);
    EXPECT_GT(answers.load(), 0u);
}

}  // namespace
}  // namespace veltrin
