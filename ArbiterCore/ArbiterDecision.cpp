#include "ArbiterCore/ArbiterDecision.hpp"

namespace veltrin {

std::string_view description(ArbiterSafetyCause cause) {
    switch (cause) {
        case ArbiterSafetyCause::linkUnavailable: return "linkUnavailable";
        case ArbiterSafetyCause::hostNotReady: return "hostNotReady";
        case ArbiterSafetyCause::satelliteNotReady: return "satelliteNotReady";
        case ArbiterSafetyCause::staleHostScore: return "staleHostScore";
        case ArbiterSafetyCause::staleSatelliteScore: return "staleSatelliteScore";
        case ArbiterSafetyCause::camerasUnavailable: return "camerasUnavailable";
        case ArbiterSafetyCause::secureInput: return "secureInput";
        case ArbiterSafetyCause::hostLocked: return "hostLocked";
        case ArbiterSafetyCause::satelliteLocked: return "satelliteLocked";
        case ArbiterSafetyCause::userAbsent: return "userAbsent";
    }
    return "";
}

std::string ArbiterDecisionCause::description() const {
    struct Visitor {
        std::string operator()(const SafetyFallback& s) const {
            return "safetyFallback(" + std::string(veltrin::description(s.cause)) + ")";
        }
        std::string operator()(const Observation&) const { return "observation"; }
        std::string operator()(const GazeSwitch&) const { return "gazeSwitch"; }
        std::string operator()(const Rearming&) const { return "rearming"; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace veltrin
