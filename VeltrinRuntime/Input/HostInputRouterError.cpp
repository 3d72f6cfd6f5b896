#include "VeltrinRuntime/Input/HostInputRouterError.hpp"

namespace veltrin {

std::string_view description(HostInputRouterError error) {
    switch (error) {
        case HostInputRouterError::zeroResourceGeneration: return "zeroResourceGeneration";
        case HostInputRouterError::staleResourceGeneration: return "staleResourceGeneration";
        case HostInputRouterError::abortNotSettled: return "abortNotSettled";
        case HostInputRouterError::invalidHoldTransition: return "invalidHoldTransition";
        case HostInputRouterError::barrierNotDrained: return "barrierNotDrained";
        case HostInputRouterError::physicalStateNotNeutral: return "physicalStateNotNeutral";
        case HostInputRouterError::identifierOverflow: return "identifierOverflow";
        case HostInputRouterError::callbacksNotDrained: return "callbacksNotDrained";
        case HostInputRouterError::returnQuarantineRequired: return "returnQuarantineRequired";
        case HostInputRouterError::returnGuardMismatch: return "returnGuardMismatch";
        case HostInputRouterError::physicalBaselineRequired: return "physicalBaselineRequired";
        case HostInputRouterError::stalePhysicalBaseline: return "stalePhysicalBaseline";
        case HostInputRouterError::baselineCallbackRace: return "baselineCallbackRace";
    }
    return "unknown";
}

}  // namespace veltrin
