#pragma once

#include <cstdint>
#include <variant>

#include "VeltrinInputInjector/InjectionSelfTestTypes.hpp"

namespace veltrin {

// Posts the self-test's marked probe and watches for it; implemented on the
// platform's event system.
class InjectionSelfTestBackend {
public:
    virtual ~InjectionSelfTestBackend() = default;
    virtual bool preflightPostEventAccess() = 0;
    virtual bool requestPostEventAccess() = 0;
    // Runs on the calling thread and blocks it for at most the time-out plus one
    // short wait slice.
    virtual InjectionSelfTestExecution executeMarkedMouseMovedProbe(std::uint64_t nonce,
                                                                    std::uint64_t timeoutNanoseconds) = 0;
};

// Keeps the self-test away from a live lease: implemented by the injection core.
class InjectionSelfTestExclusionGate {
public:
    virtual ~InjectionSelfTestExclusionGate() = default;
    virtual std::variant<InjectionSelfTestPermit, InjectionSelfTestGateRejection> acquireSelfTestPermit() = 0;
    virtual InjectionSelfTestPermitFinalization finalizeSelfTestPermit(InjectionSelfTestPermit permit,
                                                                       InjectionSelfTestPermitOutcome outcome) = 0;
};

// The request service's check and request of the permission to post events;
// implemented by the self-test backend with the same two operations.
class InjectorServicePostEventAccessChecking {
public:
    virtual ~InjectorServicePostEventAccessChecking() = default;
    virtual bool preflightPostEventAccess() = 0;
    virtual bool requestPostEventAccess() = 0;
};

}  // namespace veltrin
