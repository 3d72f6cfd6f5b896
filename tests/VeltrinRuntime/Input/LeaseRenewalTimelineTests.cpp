#include "VeltrinRuntime/Input/LeaseRenewalTimeline.hpp"

#include <gtest/gtest.h>

namespace veltrin {
namespace {

ContinuousInstant at(std::uint64_t microseconds) { return ContinuousInstant{microseconds * 1000}; }

TEST(LeaseRenewalTimeline, TellsEachStepWithTheTimeSinceTheOneBefore) {
    LeaseRenewalTimeline timeline;
    timeline.mark("ignored before a begin", at(1'000));
    EXPECT_TRUE(timeline.isEmpty());

    timeline.begin("renewal sent", at(1'234'500));
    timeline.mark("acknowledgement arrived", at(1'246'900));
    // A receive instant stamped before the step it follows counts as no time.
    timeline.mark("acknowledgement taken", at(1'200'000));
    timeline.mark("routed", at(1'900'000));
    EXPECT_EQ(timeline.description(),
              "at 1234.5 ms: renewal sent, +12 acknowledgement arrived, +0 acknowledgement taken, +700 routed");
    EXPECT_EQ(timeline.spanMilliseconds(), 665u);

    // A new begin starts afresh and keeps the renewal before; steps past the limit are dropped.
    EXPECT_EQ(timeline.previousDescription(), "");
    timeline.begin("renewal arrived", at(2'000'000));
    EXPECT_EQ(timeline.previousDescription(),
              "at 1234.5 ms: renewal sent, +12 acknowledgement arrived, +0 acknowledgement taken, +700 routed");
    for (int i = 0; i < 40; ++i) timeline.mark("step", at(2'000'000 + static_cast<std::uint64_t>(i) * 1000));
    EXPECT_EQ(timeline.spanMilliseconds(), LeaseRenewalTimeline::stepLimit - 2);
    timeline.clear();
    EXPECT_EQ(timeline.description(), "");
    EXPECT_EQ(timeline.previousDescription(), "");
}

}  // namespace
}  // namespace veltrin
