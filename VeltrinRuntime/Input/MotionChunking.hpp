#pragma once

#include <cstdint>
#include <vector>

#include "LeaseModel/InputFlags.hpp"
#include "LeaseModel/InputPayloads.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "VeltrinRuntime/Input/ScrollValues.hpp"

namespace veltrin {

// Cutting a difference of cumulative motion into deltas that each fit the input
// model's limits for one event. Every amount is spread over the same number of
// chunks, and the chunks of each amount sum exactly to it. Magnitudes are unsigned,
// so the smallest 64-bit value is handled like any other.

// The share of chunk `index` (0-based, below `count`) of `value` spread over `count`
// chunks: the truncated quotient, plus the sign of the remainder for the first
// |remainder| chunks.
std::int64_t chunkComponent(std::int64_t value, std::uint64_t count, std::uint64_t index);

// max(⌈|dx| / 100000⌉, ⌈|dy| / 100000⌉).
std::uint64_t pointerChunkCount(std::int64_t dx, std::int64_t dy);
// The largest of ⌈|v| / 100000⌉ over integer deltas, point deltas and the scroll count,
// and ⌈|v| / 6553600000⌉ over fixed-point deltas.
std::uint64_t scrollChunkCount(const ScrollValues& values);

// Individual pointer deltas summing to (dx, dy); none for (0, 0). The caller bounds the
// difference: one chunk is made per 100000 of it.
std::vector<PointerInput> chunkPointer(std::int64_t dx, std::int64_t dy, InputFlags flags);
// Individual scroll deltas summing to `values`, each with the canonical wheel count and
// the signature of `metadata`, without boundary reason; none when all ten are zero.
std::vector<ScrollInput> chunkScroll(const ScrollValues& values, const ScrollSignature& metadata);

}  // namespace veltrin
