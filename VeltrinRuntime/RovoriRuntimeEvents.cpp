#include "VeltrinRuntime/RovoriRuntime.hpp"

#include <string>
#include <type_traits>

#include "VeltrinRuntime/Permissions/LocalNetworkStatusReducer.hpp"

namespace veltrin {

// Every event carries the generation of the producer that emitted it; one whose producer was
// stopped or replaced is dropped here, before any handler runs and without a snapshot.
bool RovoriRuntime::apply(const RuntimeEvent& event) {
    return std::visit(
        [this](const auto& payload) -> bool {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, RuntimeEvent::CameraSample>) {
                if (payload.generation != acceptedCameraGeneration) return false;
                handleCameraSample(payload.pose, payload.confidence, payload.capturedAtMs);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::CameraLost>) {
                if (payload.generation != acceptedCameraGeneration) return false;
                handleCameraLost(payload.failedAtMs);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::CameraPreview>) {
                if (payload.generation != acceptedCameraGeneration) return false;
                applyCameraPreview(payload.update);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::Report>) {
                if (payload.generation != acceptedLinkGeneration) return false;
                handleReport(payload.report, payload.arrivalAtMs);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::LinkState>) {
                if (payload.generation != acceptedLinkGeneration) return false;
                handleLinkState(payload.up, payload.generation);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::SessionContext>) {
                if (payload.generation != acceptedLinkGeneration) return false;
                handleInputSessionContext(payload.context, payload.generation);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::Control>) {
                if (payload.generation != acceptedLinkGeneration) return false;
                handleInputControl(payload.message, payload.receivedAt, payload.generation);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::ControlSendCompleted>) {
                // Only a failed send of the current input session closes it.
                if (payload.succeeded || payload.inputGeneration != inputGeneration ||
                    payload.linkGeneration != acceptedLinkGeneration ||
                    inputSessionLinkGeneration != payload.linkGeneration) {
                    return false;
                }
                closeInputControlPlane(SafetyReason::network);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::SatelliteHelperCompleted>) {
                if (payload.inputGeneration != inputGeneration ||
                    inputSessionLinkGeneration != payload.linkGeneration) {
                    return false;
                }
                auto outputs = inputControlPlane.completeSatelliteHelper(payload.completion, deps.continuousClock());
                applyInputControlOutputs(outputs, payload.linkGeneration, payload.inputGeneration);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::LocalNetwork>) {
                if (payload.generation != acceptedNetworkObservationGeneration) return false;
                LocalNetworkStatusReducer::reduce(localNetworkStatus, payload.observation);
                const bool adopted = adoptDiscoveredEndpointIfAuthorized(payload.observation);
                publishSnapshot();
                return adopted && started;
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::Connectivity>) {
                if (payload.generation != acceptedLinkGeneration) return false;
                LocalNetworkStatusReducer::reduce(localNetworkStatus, connectivityObservation(payload.event));
                publishSnapshot();
            }
            return false;
        },
        event.value);
}

LocalNetworkObservation RovoriRuntime::connectivityObservation(const TransportConnectivityEvent& event) {
    if (std::holds_alternative<TransportConnectivityEvent::Connecting>(event.value)) {
        return LocalNetworkObservation::connectionStarted();
    }
    if (std::holds_alternative<TransportConnectivityEvent::Ready>(event.value)) {
        return LocalNetworkObservation::connectionReady();
    }
    const auto& failure = std::get<TransportConnectivityEvent::Failed>(event.value).failure;
    return std::visit(
        [](const auto& reason) -> LocalNetworkObservation {
            using Reason = std::decay_t<decltype(reason)>;
            if constexpr (std::is_same_v<Reason, TransportConnectivityFailure::Other>) {
                std::string message = "TCP falló (";
                message += rawValue(reason.domain);
                message += ' ';
                message += std::to_string(reason.code);
                message += ')';
                return LocalNetworkObservation::connectionFailed(NetworkConnectionFailure::other(std::move(message)));
            } else if constexpr (std::is_same_v<Reason, TransportConnectivityFailure::TimedOut>) {
                return LocalNetworkObservation::connectionFailed(NetworkConnectionFailure::timedOut());
            } else if constexpr (std::is_same_v<Reason, TransportConnectivityFailure::Refused>) {
                return LocalNetworkObservation::connectionFailed(NetworkConnectionFailure::refused());
            } else if constexpr (std::is_same_v<Reason, TransportConnectivityFailure::NoRoute>) {
                return LocalNetworkObservation::pathUnavailable();
            } else {
                return LocalNetworkObservation::policyDenied();
            }
        },
        failure.value);
}

}  // namespace veltrin
