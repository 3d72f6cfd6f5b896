#pragma once

#include "VeltrinInputInjector/InjectorSinkEffect.hpp"

namespace veltrin {

// Performs the injection core's effects and posts. The core calls it under its
// own lock, on the service queue, during posting turns and closings; an
// implementation must never call back into the core.
class InjectorEventSink {
public:
    virtual ~InjectorEventSink() = default;
    virtual InjectorSinkResult perform(const InjectorSinkEffect& effect) = 0;
};

}  // namespace veltrin
