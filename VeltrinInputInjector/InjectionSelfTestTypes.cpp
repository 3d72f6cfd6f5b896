#include "VeltrinInputInjector/InjectionSelfTestTypes.hpp"

#include <array>

namespace veltrin {

std::string_view InjectionSelfTestFailure::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "backend",           "activeFence",        "heldInput",
        "busy",              "cancelled",          "permissionDenied",
        "permissionRevoked", "pointerUnavailable", "pointerMovedBeforePost",
        "invalidProbe",      "probeNotObserved",
    };
    return names[value.index()];
}

std::expected<InjectionSelfTestProbe, std::variant<InjectorServiceError, InjectionSelfTestFailure>>
InjectionSelfTestProbe::make(std::uint64_t nonce, InjectorSelfTestPosition position,
                             std::uint64_t timeoutNanoseconds) {
    if (nonce == 0) return std::unexpected(InjectorServiceError::zeroNonce());
    if (timeoutNanoseconds == 0 || timeoutNanoseconds > maximumTimeoutNanoseconds) {
        return std::unexpected(InjectionSelfTestFailure::invalidProbe());
    }
    return InjectionSelfTestProbe(nonce, position, timeoutNanoseconds);
}

}  // namespace veltrin
