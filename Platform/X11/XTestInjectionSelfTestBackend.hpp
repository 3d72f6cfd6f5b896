#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "Platform/X11/X11EventPoster.hpp"
#include "Platform/X11/X11RawMotionObserver.hpp"
#include "VeltrinInputInjector/InjectionSelfTestBackend.hpp"

namespace veltrin {

// The self-test's probe on X: a motion of zero length posted through XTest at the
// pointer's position P, on a display connection of the backend's own, and watched for
// through XInput2 raw motion on a second one (X11PointerProbe, X11ProbeObserver).
//
// Post-event access on X: the posting connection stands (it is opened, or opened again,
// when needed) and the server offers XTEST. X has no permission to ask the user for, so
// requesting access is the same check. Access missing or lost during the probe is
// `permissionRevoked`; a server without usable XInput2 raw events is
// `failed(tapUnavailable)`.
class XTestInjectionSelfTestBackend final : public InjectionSelfTestBackend,
                                              public InjectorServicePostEventAccessChecking {
public:
    // `displayName` empty: the DISPLAY environment variable.
    explicit XTestInjectionSelfTestBackend(std::shared_ptr<const ContinuousTimeSource> clock,
                                             std::string displayName = {});

    // Opens both display connections now (see XTestEventPostSink::connect).
    bool connect();

    bool preflightPostEventAccess() override;
    bool requestPostEventAccess() override;
    // Blocks the calling thread for at most the time-out plus one 10 ms wait slice.
    InjectionSelfTestExecution executeMarkedMouseMovedProbe(std::uint64_t nonce,
                                                            std::uint64_t timeoutNanoseconds) override;

private:
    std::shared_ptr<const ContinuousTimeSource> clock_;
    std::mutex connections_;  // one caller at a time on the two display connections
    X11EventPoster poster_;
    X11RawMotionObserver observer_;
};

}  // namespace veltrin
