#pragma once

#include "VeltrinInputInjector/InjectorServicePhase.hpp"

namespace veltrin {

// What one posting turn did: commands handed to the sink, whether the queue still
// holds commands afterwards, and the phase after the turn.
struct InjectorTurnResult {
    int postsAttempted = 0;
    bool yielded = false;
    InjectorServicePhase phase = InjectorServicePhase::notStarted();

    bool operator==(const InjectorTurnResult&) const = default;
};

}  // namespace veltrin
