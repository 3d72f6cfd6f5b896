#include "VeltrinInputInjector/InjectorServiceLimits.hpp"

#include "Toolkit/Precondition.hpp"

namespace veltrin {

InjectorServiceLimits::InjectorServiceLimits(std::int64_t maximumQueuedPosts, std::int64_t maximumQueuedBytes,
                                             std::int64_t maximumPostsPerTurn, std::uint64_t maximumTurnNanoseconds)
    : maximumQueuedPosts_(maximumQueuedPosts),
      maximumQueuedBytes_(maximumQueuedBytes),
      maximumPostsPerTurn_(maximumPostsPerTurn),
      maximumTurnNanoseconds_(maximumTurnNanoseconds) {
    requirePrecondition(maximumQueuedPosts > 0 && maximumQueuedBytes > 0 && maximumPostsPerTurn > 0 &&
                            maximumTurnNanoseconds > 0,
                        "InjectorServiceLimits: every limit must be positive");
}

}  // namespace veltrin
