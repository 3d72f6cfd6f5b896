#include "InputInjectionIPC/InjectorIPCFailureCode.hpp"

namespace veltrin {

std::optional<InjectorIPCFailureCode> injectorIPCFailureCode(std::uint16_t raw) {
    if (raw < 1 || raw > 13) return std::nullopt;
    return static_cast<InjectorIPCFailureCode>(raw);
}

std::string_view description(InjectorIPCFailureCode code) {
    switch (code) {
        case InjectorIPCFailureCode::malformedRequest: return "malformedRequest";
        case InjectorIPCFailureCode::unsupportedVersion: return "unsupportedVersion";
        case InjectorIPCFailureCode::busy: return "busy";
        case InjectorIPCFailureCode::invalidState: return "invalidState";
        case InjectorIPCFailureCode::expiredDeadline: return "expiredDeadline";
        case InjectorIPCFailureCode::fenceMismatch: return "fenceMismatch";
        case InjectorIPCFailureCode::reliableSequenceGap: return "reliableSequenceGap";
        case InjectorIPCFailureCode::queueOverflow: return "queueOverflow";
        case InjectorIPCFailureCode::postFailed: return "postFailed";
        case InjectorIPCFailureCode::cleanupUncertain: return "cleanupUncertain";
        case InjectorIPCFailureCode::permissionDeniedOrRestricted: return "permissionDeniedOrRestricted";
        case InjectorIPCFailureCode::selfTestRequired: return "selfTestRequired";
        case InjectorIPCFailureCode::internalFailure: return "internalFailure";
    }
    return "unknown";
}

}  // namespace veltrin
