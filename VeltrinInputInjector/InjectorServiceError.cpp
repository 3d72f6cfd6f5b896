#include "VeltrinInputInjector/InjectorServiceError.hpp"

#include <array>

namespace veltrin {

std::string_view InjectorServiceError::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "reliableGap",          "notStarted",       "startupCleanupUncertain",  "cleanupUncertain",
        "selfTestRequired",     "busy",             "closed",                   "expiredDeadline",
        "deadlineExceedsMaximumTTL", "fenceMismatch", "controllerSessionMismatch", "closedEpoch",
        "generationNotIncreasing", "pendingPosts",  "reliableSequenceOverflow", "queueOverflow",
        "invalidEvent",         "invalidSelfTestPosition", "zeroNonce",
    };
    return names[value.index()];
}

}  // namespace veltrin
