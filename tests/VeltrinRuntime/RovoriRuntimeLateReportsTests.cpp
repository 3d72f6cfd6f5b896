#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeInputRig.hpp"

namespace veltrin {
namespace {

using test_support::RovoriRuntimeInputRig;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;

// The hot path's threads may still report while the composition is torn down: the runtime goes,
// then its main executor. A report posted after that is dropped (AddressSanitizer would see a
// use of the freed executor otherwise).
TEST(RovoriRuntimeLateReports, AHotPathReportAfterTheRuntimeAndItsExecutorAreGoneIsDropped) {
    RovoriRuntimeInputRig rig({.adjust = [](RuntimeDependencies& deps) {
        // Clocks of their own, so that nothing here reads the executor once it is gone.
        deps.clock = [] { return 1'000.0; };
        deps.continuousClock = [] { return ContinuousInstant{1'000'000'000}; };
    }});
    std::shared_ptr<RuntimeInputHotPath> hotPath = Access::hotPath(rig.runtime());
    ASSERT_NE(hotPath, nullptr);
    const RuntimeInputHotPath::MotionStatusHandler report = hotPath->motionStatusHandler();
    ASSERT_TRUE(report);

    rig.harness.runtime.reset();
    rig.harness.dependencies = {};
    std::weak_ptr<ManualRuntimeScheduler> executor = rig.harness.scheduler;
    rig.harness.scheduler.reset();
    ASSERT_TRUE(executor.expired());

    report(MotionLaneStatus{test::session(1), true, std::nullopt}, ContinuousInstant{1'000'000'000});

    // The rig's own teardown steps a scheduler of its own.
    rig.harness.scheduler = std::make_shared<ManualRuntimeScheduler>(1000);
}

}  // namespace
}  // namespace veltrin
