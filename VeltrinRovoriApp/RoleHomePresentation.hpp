#pragma once

#include <optional>
#include <variant>

#include "RovoriMetrics/GateCalculator.hpp"
#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"

namespace veltrin {

// Where the host predicts the person is looking.
enum class PredictedDestinationPresentation : std::uint8_t { waiting, thisComputer, otherComputer };

// How good the predictions have been: too little data, a measured report, or no report.
struct PredictionQualityPresentation {
    struct Insufficient {
        GateReport report;
        bool operator==(const Insufficient&) const = default;
    };
    struct Measured {
        GateReport report;
        bool operator==(const Measured&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };
    std::variant<Insufficient, Measured, Unavailable> value;
    bool operator==(const PredictionQualityPresentation&) const = default;
};

struct HostHomePresentation {
    InputAuthorityPresentation authority;
    PredictedDestinationPresentation destination = PredictedDestinationPresentation::waiting;
    PredictionQualityPresentation quality{PredictionQualityPresentation::Unavailable{}};
    bool systemReady = false;
    bool canMarkLastDecisionFalse = false;
    bool operator==(const HostHomePresentation&) const = default;
};

struct SatelliteHomePresentation {
    InputAuthorityPresentation authority;
    bool cameraReady = false;
    bool publishingReady = false;
    bool linkUp = false;
    bool operator==(const SatelliteHomePresentation&) const = default;
};

// The home screen of the local role.
struct RoleHomePresentation {
    std::variant<HostHomePresentation, SatelliteHomePresentation> value;
    const HostHomePresentation* host() const { return std::get_if<HostHomePresentation>(&value); }
    const SatelliteHomePresentation* satellite() const { return std::get_if<SatelliteHomePresentation>(&value); }
    bool operator==(const RoleHomePresentation&) const = default;
};

// None without a snapshot.
std::optional<RoleHomePresentation> roleHomePresentation(const std::optional<RuntimeSnapshot>& snapshot);

}  // namespace veltrin
