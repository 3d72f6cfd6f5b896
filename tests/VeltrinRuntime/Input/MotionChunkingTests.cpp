#include "VeltrinRuntime/Input/MotionChunking.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "VeltrinRuntime/Input/MotionTestValues.hpp"

namespace veltrin {
namespace {

using namespace test;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(MotionChunking, TwoAndAHalfLimitsMakeThreeNearlyEqualChunks) {
    const auto chunks = chunkPointer(250'000, 0, InputFlags{InputFlags::shift});
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], move(83'334, 0, InputFlags::shift));
    EXPECT_EQ(chunks[1], move(83'333, 0, InputFlags::shift));
    EXPECT_EQ(chunks[2], move(83'333, 0, InputFlags::shift));
    EXPECT_TRUE(chunkPointer(0, 0, InputFlags{}).empty());
}

TEST(MotionChunking, PointerChunksSumExactly) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {1, 0},       {-1, 0},        {100'000, -100'000}, {100'001, 3}, {-250'001, 7},
        {-3, 2'000'000}, {1'999'999, -1'999'999}, {-7, -100'000}};
    for (const auto& [dx, dy] : cases) {
        SCOPED_TRACE(std::to_string(dx) + ", " + std::to_string(dy));
        const auto chunks = chunkPointer(dx, dy, InputFlags{});
        EXPECT_EQ(chunks.size(), pointerChunkCount(dx, dy));
        std::int64_t sx = 0;
        std::int64_t sy = 0;
        for (const PointerInput& c : chunks) {
            EXPECT_EQ(c.delta.kind(), PointerDeltaKind::individual);
            sx += c.delta.dx();
            sy += c.delta.dy();
        }
        EXPECT_EQ(sx, dx);
        EXPECT_EQ(sy, dy);
    }
}

// At the 64-bit extremes the chunks are too many to list; each amount takes only two
// shares (the first |remainder| chunks one more), so their sum is checked in 128 bits.
TEST(MotionChunking, SharesAtTheSixtyFourBitExtremesSumExactly) {
    const std::vector<std::int64_t> values = {kMin, kMin + 1, kMax, -100'001, 65'536'000'000};
    for (const std::int64_t value : values) {
        SCOPED_TRACE(std::to_string(value));
        const std::uint64_t count = pointerChunkCount(value, 0);
        ASSERT_GT(count, 0u);
        const std::int64_t first = chunkComponent(value, count, 0);
        const std::int64_t last = chunkComponent(value, count, count - 1);
        EXPECT_LE(componentMagnitude(first), PointerDelta::componentLimit);
        EXPECT_LE(componentMagnitude(last), PointerDelta::componentLimit);
        EXPECT_LE(componentMagnitude(first - last), 1u);
        std::uint64_t larger = 0;  // how many chunks take `first`
        const std::uint64_t magnitude = componentMagnitude(value);
        larger = first == last ? count : magnitude % count;
        const __int128 sum = static_cast<__int128>(first) * larger + static_cast<__int128>(last) * (count - larger);
        EXPECT_TRUE(sum == static_cast<__int128>(value));
    }
    EXPECT_EQ(pointerChunkCount(kMin, 0), 92'233'720'368'548u);
    EXPECT_EQ(chunkComponent(kMin, 1, 0), kMin);
    EXPECT_EQ(chunkComponent(kMax, 1, 0), kMax);
    EXPECT_EQ(pointerChunkCount(0, kMin), pointerChunkCount(kMin, 0));
}

TEST(MotionChunking, ScrollChunksSumEveryAmountWithItsOwnLimit) {
    const ScrollSignature metadata = ScrollSignature::of(ScrollFields{}.scroll());
    // The fixed-point limit is 100000 × 65536, so 2.5 of it needs three chunks, as do
    // 250000 lines of axis 3.
    const ScrollValues values{.axis1Integer = -5, .axis1Fixed = 16'384'000'000, .axis1Point = 0,
                              .axis2Integer = 0, .axis2Fixed = 0, .axis2Point = 0,
                              .axis3Integer = 250'000, .axis3Fixed = -1, .axis3Point = 2, .scrollCount = 4};
    EXPECT_EQ(scrollChunkCount(values), 3u);
    const auto chunks = chunkScroll(values, metadata);
    ASSERT_EQ(chunks.size(), 3u);
    ScrollValues sum;
    for (const ScrollInput& chunk : chunks) {
        EXPECT_EQ(chunk.deltaKind(), ScrollDeltaKind::individual);
        EXPECT_EQ(ScrollSignature::of(chunk), metadata);
        EXPECT_FALSE(chunk.boundaryReason().has_value());
        sum = *sum.adding(ScrollValues::of(chunk));
    }
    EXPECT_EQ(sum, values);
    // The wheel count follows each chunk's own axes.
    EXPECT_EQ(chunks[0].wheelCount(), 3);
    EXPECT_TRUE(chunkScroll(ScrollValues{}, metadata).empty());
    const ScrollValues onlyAxis1{.axis1Integer = 1};
    ASSERT_EQ(chunkScroll(onlyAxis1, metadata).size(), 1u);
    EXPECT_EQ(chunkScroll(onlyAxis1, metadata)[0].wheelCount(), 1);
    EXPECT_EQ(scrollChunkCount(ScrollValues{.axis2Fixed = kMin}), 1'407'374'884u);
}

}  // namespace
}  // namespace veltrin
