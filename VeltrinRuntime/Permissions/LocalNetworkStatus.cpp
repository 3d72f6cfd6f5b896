#include "VeltrinRuntime/Permissions/LocalNetworkStatus.hpp"

#include <array>

namespace veltrin {

std::string_view description(NetworkPrivacyStatus status) {
    static constexpr std::array<std::string_view, 5> names{"notApplicable", "unknown", "checking", "policyDenied",
                                                           "noObservableRestriction"};
    return names[static_cast<std::size_t>(status)];
}

std::string_view description(NetworkConnectivityStatus status) {
    static constexpr std::array<std::string_view, 4> names{"notTested", "connecting", "reachable", "noRoute"};
    return names[static_cast<std::size_t>(status)];
}

std::string_view NetworkConnectionFailure::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{"other", "timedOut", "refused"};
    return names[value.index()];
}

std::string_view NetworkDiscoveryStatus::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{"found", "failed", "searching",
                                                                                    "noPeers"};
    return names[value.index()];
}

LocalNetworkStatus LocalNetworkStatus::initial(bool localNetworkProtectionApplies) {
    LocalNetworkStatus status;
    status.privacy = localNetworkProtectionApplies ? NetworkPrivacyStatus::unknown : NetworkPrivacyStatus::notApplicable;
    return status;
}

}  // namespace veltrin
