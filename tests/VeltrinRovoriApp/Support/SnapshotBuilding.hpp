#pragma once

#include <cstdint>
#include <optional>

#include "PeerLink/InputReadiness.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"

namespace veltrin::test_support {

// A measuring host snapshot in control mode with input on the host, no readiness known.
inline RuntimeSnapshot controlSnapshot(RuntimeRole role = RuntimeRole::host) {
    RuntimeSnapshot s;
    s.lifecycle = RuntimeLifecycle::measuring;
    s.role = role;
    s.inputControlConfigured = true;
    s.input.mode = InputMode::control;
    s.inputPermissions = RoleInputPermissionState::pending(role);
    return s;
}

// A readiness projection with a report, fresh or not, with the given flags and age.
inline InputReadinessProjection readiness(bool fresh, std::uint16_t flags,
                                          std::optional<std::uint64_t> selfTestAge = 1000,
                                          bool canAcquire = false) {
    InputReadinessProjection r;
    r.sequence = ReadinessSequence::make(1).value();
    r.isFresh = fresh;
    r.flags = InputReadinessFlags(flags);
    r.effectiveSelfTestAgeMilliseconds = selfTestAge;
    r.canAcquire = canAcquire;
    return r;
}

inline HostInputPermissionState grantedHostPermissions() {
    return {InputCapabilityStatus::granted(), InputCapabilityStatus::granted()};
}

}  // namespace veltrin::test_support
