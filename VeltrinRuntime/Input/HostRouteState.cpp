#include "VeltrinRuntime/Input/HostRouteState.hpp"

namespace veltrin {

const HostRoutePermit* HostRouteState::permit() const {
    const auto* remote = std::get_if<Remote>(&value);
    return remote ? &remote->permit : nullptr;
}

std::uint64_t HostRouteState::resourceGeneration() const {
    switch (kind()) {
        case Case::hostLocal: return std::get<HostLocal>(value).resourceGeneration;
        case Case::remote: return std::get<Remote>(value).permit.resourceGeneration();
        case Case::consumeOnly: return std::get<ConsumeOnly>(value).resourceGeneration;
    }
    return 0;
}

std::optional<LeaseFenceIdentity> HostRouteState::fence() const {
    if (const auto* p = permit()) return p->fence();
    return std::nullopt;
}

}  // namespace veltrin
