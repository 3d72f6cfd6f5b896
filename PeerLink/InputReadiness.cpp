#include "PeerLink/InputReadiness.hpp"

#include "Toolkit/Hashing.hpp"

namespace veltrin {

std::expected<InputReadinessFlags, ControlProtocolError> InputReadinessFlags::validating(std::uint16_t raw) {
    if (raw > supportedMask.rawValue) return std::unexpected(ControlProtocolError::unknownReadinessFlags(raw));
    return InputReadinessFlags(raw);
}

std::expected<json::Json, ControlProtocolError> InputReadinessFlags::toJson() const {
    auto checked = validating(rawValue);
    if (!checked) return std::unexpected(checked.error());
    return json::Json(rawValue);
}

std::optional<InputReadinessFlags> InputReadinessFlags::fromJson(const json::Json& value) {
    auto raw = json::readUnsigned<std::uint16_t>(value);
    if (!raw) return std::nullopt;
    auto checked = validating(*raw);
    if (!checked) return std::nullopt;
    return *checked;
}

std::expected<InputReadiness, ControlProtocolError> InputReadiness::make(
    SessionID sessionID, ReadinessSequence sequence, std::uint64_t selfTestAgeMilliseconds, bool canAcquire,
    bool activeHealth, InputReadinessFlags flags, std::optional<LeaseFenceIdentity> activeFence) {
    const bool valid = flags.rawValue <= InputReadinessFlags::supportedMask.rawValue &&
                       (!canAcquire || activeHealth) &&
                       (!activeHealth || (flags == InputReadinessFlags::supportedMask &&
                                          selfTestAgeMilliseconds < maximumSelfTestAgeMilliseconds)) &&
                       (!canAcquire || !activeFence) && (!activeFence || activeFence->sessionID == sessionID);
    if (!valid) return std::unexpected(ControlProtocolError::invalidReadiness());
    return InputReadiness(sessionID, sequence, selfTestAgeMilliseconds, canAcquire, activeHealth, flags,
                          std::move(activeFence));
}

}  // namespace veltrin

std::size_t std::hash<veltrin::InputReadiness>::operator()(const veltrin::InputReadiness& r) const noexcept {
    std::size_t seed = veltrin::hashValues(r.sessionID(), r.sequence(), r.selfTestAgeMilliseconds(), r.canAcquire(),
                                           r.activeHealth(), r.flags());
    veltrin::hashCombine(seed, r.activeFence().has_value() ? 1 : 0);
    if (r.activeFence()) veltrin::hashCombine(seed, *r.activeFence());
    return seed;
}
