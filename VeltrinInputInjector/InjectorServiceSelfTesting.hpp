#pragma once

#include "VeltrinInputInjector/InjectionSelfTestTypes.hpp"

namespace veltrin {

// The delivery self-test as the request service runs it: blocks the calling
// thread (the service queue) until the probe has been judged.
class InjectorServiceSelfTesting {
public:
    virtual ~InjectorServiceSelfTesting() = default;
    virtual InjectionSelfTestResult run(bool requestPermissionIfNeeded) = 0;
};

}  // namespace veltrin
