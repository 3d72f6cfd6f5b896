#include "VeltrinRovoriApp/RoleHomePresentation.hpp"

namespace veltrin {

std::optional<RoleHomePresentation> roleHomePresentation(const std::optional<RuntimeSnapshot>& snapshot) {
    if (!snapshot) return std::nullopt;
    const RuntimeSnapshot& s = *snapshot;
    const bool measuring = s.lifecycle == RuntimeLifecycle::measuring;
    InputAuthorityPresentation authority = makeInputAuthorityPresentation(s);
    if (s.role == RuntimeRole::satellite) {
        return RoleHomePresentation{SatelliteHomePresentation{
            std::move(authority), s.camera.operational, measuring && s.ready && s.camera.operational && s.linkUp,
            s.linkUp}};
    }
    HostHomePresentation host;
    host.authority = std::move(authority);
    if (s.rovoriOwner) {
        host.destination = *s.rovoriOwner == Owner::host ? PredictedDestinationPresentation::thisComputer
                                                         : PredictedDestinationPresentation::otherComputer;
    }
    if (s.gateReport) {
        host.quality = s.gateReport->insufficientData
                           ? PredictionQualityPresentation{PredictionQualityPresentation::Insufficient{*s.gateReport}}
                           : PredictionQualityPresentation{PredictionQualityPresentation::Measured{*s.gateReport}};
    }
    host.systemReady = measuring && s.measurementSessionOpen && s.ready && s.camera.operational && s.linkUp;
    host.canMarkLastDecisionFalse = measuring && s.measurementSessionOpen && s.lastDecisionMarkable;
    return RoleHomePresentation{std::move(host)};
}

}  // namespace veltrin
