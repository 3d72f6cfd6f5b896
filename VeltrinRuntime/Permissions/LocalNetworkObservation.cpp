#include "VeltrinRuntime/Permissions/LocalNetworkObservation.hpp"

#include <array>

namespace veltrin {

std::string_view LocalNetworkObservation::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "browserReady", "peersChanged", "browserFailed", "connectionFailed", "accessRequested",
        "policyDenied", "connectionStarted", "connectionReady", "pathUnavailable", "pathSatisfied",
    };
    return names[value.index()];
}

}  // namespace veltrin
