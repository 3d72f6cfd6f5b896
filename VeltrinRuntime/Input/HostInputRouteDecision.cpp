#include "VeltrinRuntime/Input/HostInputRouteDecision.hpp"

namespace veltrin {

std::string_view description(HostInputDropReason reason) {
    switch (reason) {
        case HostInputDropReason::privateFeatureProbe: return "privateFeatureProbe";
        case HostInputDropReason::quarantine: return "quarantine";
        case HostInputDropReason::consumeOnly: return "consumeOnly";
        case HostInputDropReason::expiredPermit: return "expiredPermit";
        case HostInputDropReason::expiredEvent: return "expiredEvent";
        case HostInputDropReason::invalidCapturedEvent: return "invalidCapturedEvent";
        case HostInputDropReason::callbackQueueOverflow: return "callbackQueueOverflow";
        case HostInputDropReason::holdQueueOverflow: return "holdQueueOverflow";
        case HostInputDropReason::identifierOverflow: return "identifierOverflow";
        case HostInputDropReason::invalidCallbackTicket: return "invalidCallbackTicket";
        case HostInputDropReason::owedHome: return "owedHome";
    }
    return "unknown";
}

}  // namespace veltrin
