#pragma once

#include <cstdint>

namespace veltrin {

// Bounds of the injection core's post queue and of one posting turn.
class InjectorServiceLimits {
public:
    // Every limit must be positive; anything else is a programming error that
    // stops the process.
    InjectorServiceLimits(std::int64_t maximumQueuedPosts, std::int64_t maximumQueuedBytes,
                          std::int64_t maximumPostsPerTurn, std::uint64_t maximumTurnNanoseconds);

    // 256 posts, 65536 cost units, 32 posts per turn, 2 ms per turn.
    static InjectorServiceLimits production() { return {256, 65536, 32, 2'000'000}; }

    std::int64_t maximumQueuedPosts() const { return maximumQueuedPosts_; }
    std::int64_t maximumQueuedBytes() const { return maximumQueuedBytes_; }
    std::int64_t maximumPostsPerTurn() const { return maximumPostsPerTurn_; }
    std::uint64_t maximumTurnNanoseconds() const { return maximumTurnNanoseconds_; }

    bool operator==(const InjectorServiceLimits&) const = default;

private:
    std::int64_t maximumQueuedPosts_;
    std::int64_t maximumQueuedBytes_;
    std::int64_t maximumPostsPerTurn_;
    std::uint64_t maximumTurnNanoseconds_;
};

}  // namespace veltrin
