#pragma once

// Values and readers for the input control plane's tests: instants in milliseconds from
// a fixed origin, link contexts, a satellite ready to take input, and the outputs as
// their case names.

#include <cstdint>
#include <string>
#include <vector>

#include "LeaseModel/TestValues.hpp"
#include "PeerLink/LinkSessionContext.hpp"
#include "PeerLink/PeerID.hpp"
#include "VeltrinRuntime/Input/InputControlPlane.hpp"

namespace veltrin::test {

// `milliseconds` after the tests' origin (1000 s into the continuous clock).
inline ContinuousInstant ms(std::uint64_t milliseconds) {
    return ContinuousInstant{1'000'000'000'000 + milliseconds * 1'000'000};
}

inline PeerID peer(std::uint8_t fill) {
    UuidBytes bytes{};
    bytes.fill(fill);
    return PeerID(bytes);
}

inline LinkSessionContext linkContext(PeerRole role, std::uint8_t sessionFill = 1,
                                      LinkCapabilities capabilities = LinkCapabilities::supportedMask,
                                      std::uint8_t peerFill = 7) {
    return must(LinkSessionContext::make(session(sessionFill), role, peer(peerFill), capabilities));
}

// A satellite whose helper, permissions and self-test are all in order.
inline SatelliteReadinessObservation readyObservation() {
    return SatelliteReadinessObservation{.helperInstanceID = session(9),
                                         .flags = InputReadinessFlags::supportedMask,
                                         .selfTestAgeMilliseconds = 0,
                                         .activeHealth = true,
                                         .canAcquireWhenClean = true,
                                         .revocationCleanup = CleanupResult::clean};
}

// Each output's case name, a sent message with its own ("send(leaseAcknowledgement)").
inline std::vector<std::string> names(const InputControlPlane::Outputs& outputs) {
    std::vector<std::string> result;
    for (const auto& output : outputs) result.push_back(output.description());
    return result;
}

// The same without the transitions, which follow nearly every call as readiness ages.
inline std::vector<std::string> orders(const InputControlPlane::Outputs& outputs) {
    std::vector<std::string> result;
    for (const auto& output : outputs) {
        if (output.kind() != InputControlPlaneOutput::Case::transition) result.push_back(output.description());
    }
    return result;
}

// The messages sent, in order.
inline std::vector<ControlMessage> sent(const InputControlPlane::Outputs& outputs) {
    std::vector<ControlMessage> result;
    for (const auto& output : outputs) {
        if (const auto* send = output.get<InputControlPlaneOutput::Send>()) result.push_back(send->message);
    }
    return result;
}

template <typename Message>
Message lastSent(const InputControlPlane::Outputs& outputs) {
    const auto messages = sent(outputs);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (const auto* message = it->get<Message>()) return *message;
    }
    ADD_FAILURE() << "no such message sent";
    std::abort();
}

inline std::optional<SatelliteHelperIntent> helperIntent(const InputControlPlane::Outputs& outputs) {
    for (const auto& output : outputs) {
        if (const auto* helper = output.get<InputControlPlaneOutput::SatelliteHelper>()) return helper->intent;
    }
    return std::nullopt;
}

inline std::optional<InputRuntimeState> lastState(const InputControlPlane::Outputs& outputs) {
    std::optional<InputRuntimeState> state;
    for (const auto& output : outputs) {
        if (const auto* transition = output.get<InputControlPlaneOutput::Transition>()) state = transition->state;
    }
    return state;
}

}  // namespace veltrin::test
