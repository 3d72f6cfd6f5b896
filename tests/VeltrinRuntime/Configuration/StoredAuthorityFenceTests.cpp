#include <gtest/gtest.h>

#include <limits>

#include "VeltrinRuntime/Configuration/StoredAuthorityFence.hpp"

namespace veltrin {
namespace {

TEST(StoredAuthorityFence, ReservingMakesEveryEarlierTicketStale) {
    const auto fence = StoredAuthorityFence::make();
    const auto first = fence->reserve();
    EXPECT_EQ(first.generation(), 1u);
    EXPECT_TRUE(first.isCurrent());
    const auto second = fence->reserve();
    EXPECT_FALSE(first.isCurrent());
    EXPECT_TRUE(second.isCurrent());
    const auto copy = second;
    EXPECT_TRUE(copy.isCurrent());
}

TEST(StoredAuthorityFence, InvalidatingAStaleTicketSparesTheNewerOne) {
    const auto fence = StoredAuthorityFence::make();
    const auto old = fence->reserve();
    const auto current = fence->reserve();
    old.invalidate();
    EXPECT_EQ(fence->generation(), 2u);
    EXPECT_TRUE(current.isCurrent());

    current.invalidate();
    EXPECT_FALSE(current.isCurrent());
    EXPECT_EQ(fence->generation(), 3u);
    current.invalidate();  // stale now: nothing moves
    EXPECT_EQ(fence->generation(), 3u);
}

TEST(StoredAuthorityFence, GenerationWrapsToZero) {
    const auto fence = StoredAuthorityFence::make(std::numeric_limits<std::uint64_t>::max() - 1);
    const auto last = fence->reserve();
    EXPECT_EQ(last.generation(), std::numeric_limits<std::uint64_t>::max());
    const auto wrapped = fence->reserve();
    EXPECT_EQ(wrapped.generation(), 0u);
    EXPECT_TRUE(wrapped.isCurrent());
    EXPECT_FALSE(last.isCurrent());
    wrapped.invalidate();
    EXPECT_EQ(fence->generation(), 1u);
}

}  // namespace
}  // namespace veltrin
