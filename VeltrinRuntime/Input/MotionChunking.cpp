#include "VeltrinRuntime/Input/MotionChunking.hpp"

#include <algorithm>

#include "Toolkit/Precondition.hpp"

namespace veltrin {
namespace {

std::uint64_t ceilingDivide(std::uint64_t value, std::uint64_t divisor) {
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}

std::uint64_t countFor(std::int64_t value, std::uint64_t limit) {
    return ceilingDivide(componentMagnitude(value), limit);
}

}  // namespace

std::int64_t chunkComponent(std::int64_t value, std::uint64_t count, std::uint64_t index) {
    requirePrecondition(count > 0 && index < count, "chunkComponent: index outside the chunks");
    const std::uint64_t magnitude = componentMagnitude(value);
    const std::uint64_t share = magnitude / count + (index < magnitude % count ? 1 : 0);
    // A share is at most the magnitude, and only the whole of INT64_MIN reaches 2^63.
    if (value >= 0) return static_cast<std::int64_t>(share);
    return share == 0 ? 0 : -static_cast<std::int64_t>(share - 1) - 1;
}

std::uint64_t pointerChunkCount(std::int64_t dx, std::int64_t dy) {
    return std::max(countFor(dx, PointerDelta::componentLimit), countFor(dy, PointerDelta::componentLimit));
}

std::uint64_t scrollChunkCount(const ScrollValues& v) {
    const std::uint64_t limit = ScrollAxisValues::componentLimit;
    const std::uint64_t fixedLimit = ScrollAxisValues::fixedPointComponentLimit;
    return std::max({countFor(v.axis1Integer, limit), countFor(v.axis1Point, limit), countFor(v.axis2Integer, limit),
                     countFor(v.axis2Point, limit), countFor(v.axis3Integer, limit), countFor(v.axis3Point, limit),
                     countFor(v.scrollCount, limit), countFor(v.axis1Fixed, fixedLimit),
                     countFor(v.axis2Fixed, fixedLimit), countFor(v.axis3Fixed, fixedLimit)});
}

std::vector<PointerInput> chunkPointer(std::int64_t dx, std::int64_t dy, InputFlags flags) {
    const std::uint64_t count = pointerChunkCount(dx, dy);
    std::vector<PointerInput> chunks;
    chunks.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto delta = PointerDelta::make(chunkComponent(dx, count, i), chunkComponent(dy, count, i),
                                        PointerDeltaKind::individual);
        requirePrecondition(delta.has_value(), "chunkPointer: a chunk exceeds the individual limit");
        chunks.push_back(PointerInput{*delta, flags});
    }
    return chunks;
}

std::vector<ScrollInput> chunkScroll(const ScrollValues& values, const ScrollSignature& metadata) {
    const std::uint64_t count = scrollChunkCount(values);
    std::vector<ScrollInput> chunks;
    chunks.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const ScrollValues chunk{chunkComponent(values.axis1Integer, count, i), chunkComponent(values.axis1Fixed, count, i),
                                 chunkComponent(values.axis1Point, count, i),   chunkComponent(values.axis2Integer, count, i),
                                 chunkComponent(values.axis2Fixed, count, i),   chunkComponent(values.axis2Point, count, i),
                                 chunkComponent(values.axis3Integer, count, i), chunkComponent(values.axis3Fixed, count, i),
                                 chunkComponent(values.axis3Point, count, i),   chunkComponent(values.scrollCount, count, i)};
        auto scroll = chunk.scroll(ScrollDeltaKind::individual, metadata);
        requirePrecondition(scroll.has_value(), "chunkScroll: the metadata does not make a valid scroll");
        chunks.push_back(*scroll);
    }
    return chunks;
}

}  // namespace veltrin
