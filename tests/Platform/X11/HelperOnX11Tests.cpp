#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "Platform/X11/XTestInjectionSelfTestBackend.hpp"
#include "Platform/X11/XTestEventPostSink.hpp"
#include "VeltrinInputInjector/ContinuousInjectorWatchdog.hpp"
#include "VeltrinInputInjector/InjectionSelfTest.hpp"
#include "VeltrinInputInjector/InjectorServiceCore.hpp"
#include "VeltrinInputInjector/InjectorTestValues.hpp"
#include "XInputRecorder.hpp"
#include "XvfbServer.hpp"

namespace veltrin {
namespace {

using testing_x11::RawInput;

// Turns until the queue is empty, as the request service does.
void drain(InjectorServiceCore& core) {
    for (int turn = 0; turn < 100 && core.processTurn().yielded; ++turn) {
    }
}

// The helper's objects as its runtime builds them, on the test's X server: the core posts
// through the X sink, the self-test probes through the X backend, the watchdog polls every
// 10 ms on its own queue.
TEST(HelperOnX11, SweepsSelfTestsPostsAndReleasesOnTheWatchdogsClose) {
    VELTRIN_REQUIRE_XVFB(display);
    testing_x11::resetInputState(display);

    auto clock = std::make_shared<MachContinuousTimeSource>();
    auto watchdog = std::make_shared<ContinuousInjectorWatchdog>(
        clock, ContinuousInjectorWatchdog::productionPollIntervalNanoseconds, std::make_shared<SerialQueue>("deadman"));
    auto core = std::make_shared<InjectorServiceCore>(clock, std::make_shared<XTestEventPostSink>(clock, display), watchdog,
                                                      std::make_shared<SystemInjectorNonceSource>(),
                                                      InjectorServiceLimits::production());
    auto backend = std::make_shared<XTestInjectionSelfTestBackend>(clock, display);
    InjectionSelfTest selfTest(clock, core, backend, std::make_shared<SystemInjectorNonceSource>());
    std::promise<void> workAvailable;
    core->installWorkAvailableHandler([&] { workAvailable.set_value(); });

    // The start-up sweep releases every key and button and proves it with the probe.
    ASSERT_TRUE(core->start());
    drain(*core);
    ASSERT_EQ(core->currentPhase(), InjectorServicePhase::idle());
    EXPECT_FALSE(core->requiresRecovery());
    EXPECT_TRUE(selfTest.run(false).isPassed());
    testing_x11::XInputRecorder recorder(display);  // from here on
    ASSERT_TRUE(recorder.ready());

    // A lease, one key held, then no renewal: the watchdog closes it and the cleanup
    // releases the key and proves it.
    const auto fence = test::fence(3, 1, 1);
    const auto expiry = ContinuousInstant{clock->now().nanoseconds + 400'000'000};
    ASSERT_EQ(core->arm(fence, expiry), InjectorArmResult::armed());
    ASSERT_EQ(core->enqueueOrdinary(test::tagged(fence, 1, 1, test::keyDown(0x00))), InjectorAdmissionResult::accepted());
    drain(*core);

    ASSERT_EQ(workAvailable.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_GE(clock->now(), expiry);
    EXPECT_EQ(core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::leaseExpired));
    drain(*core);
    EXPECT_EQ(core->currentPhase(), InjectorServicePhase::idle());
    EXPECT_EQ(core->takeLastCloseResult(), CleanupResult::clean);
    EXPECT_TRUE(core->isLedgerNeutral());

    std::vector<RawInput> keys;
    for (const auto& input : recorder.collectNow()) {
        if (input.kind == RawInput::Kind::keyPress || input.kind == RawInput::Kind::keyRelease) keys.push_back(input);
    }
    const int keyboard = recorder.xtestKeyboard();
    EXPECT_EQ(keys, (std::vector<RawInput>{{RawInput::Kind::keyPress, 38, keyboard, {}},
                                            {RawInput::Kind::keyRelease, 38, keyboard, {}}}));
}

}  // namespace
}  // namespace veltrin
