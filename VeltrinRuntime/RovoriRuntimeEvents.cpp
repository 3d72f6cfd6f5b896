#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <string>
#include <type_traits>

#include "VeltrinRuntime/Permissions/LocalNetworkStatusReducer.hpp"

namespace veltrin {

bool RovoriRuntimeCore::acceptsEvent(const RuntimeEvent& event, const EventGenerations& generations) {
    return std::visit(
        [&](const auto& payload) -> bool {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, RuntimeEvent::CameraSample> ||
                          std::is_same_v<Payload, RuntimeEvent::CameraLost> ||
                          std::is_same_v<Payload, RuntimeEvent::CameraPreview>) {
                return payload.generation == generations.camera;
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::LocalNetwork>) {
                return payload.generation == generations.networkObservation;
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::ControlSendCompleted>) {
                // Only a failed send of the current input session is acted on.
                return !payload.succeeded && payload.inputGeneration == generations.input &&
                       payload.linkGeneration == generations.link &&
                       generations.inputSessionLink == payload.linkGeneration;
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::SatelliteHelperCompleted>) {
                return payload.inputGeneration == generations.input &&
                       generations.inputSessionLink == payload.linkGeneration;
            } else {
                // Report, link state, session context, control, connectivity, version mismatch: the link's.
                return payload.generation == generations.link;
            }
        },
        event.value);
}

// Every event carries the generation of the producer that emitted it; one whose producer was
// stopped or replaced is dropped here, before any handler runs and without a snapshot.
bool RovoriRuntimeCore::apply(const RuntimeEvent& event) {
    const EventGenerations generations{acceptedCameraGeneration, acceptedLinkGeneration,
                                       acceptedNetworkObservationGeneration, inputGeneration,
                                       inputSessionLinkGeneration};
    if (!acceptsEvent(event, generations)) return false;
    return std::visit(
        [this](const auto& payload) -> bool {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, RuntimeEvent::CameraSample>) {
                handleCameraSample(payload.pose, payload.confidence, payload.capturedAtMs);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::CameraLost>) {
                handleCameraLost(payload.failedAtMs, payload.startError);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::CameraPreview>) {
                applyCameraPreview(payload.update);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::Report>) {
                handleReport(payload.report, payload.arrivalAtMs);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::LinkState>) {
                handleLinkState(payload.up, payload.generation);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::SessionContext>) {
                handleInputSessionContext(payload.context, payload.generation);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::Control>) {
                handleInputControl(payload.message, payload.receivedAt, payload.generation);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::ControlSendCompleted>) {
                handleRefusedControlMessage();
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::SatelliteHelperCompleted>) {
                traceLeaseStep("helper answered");
                auto outputs = inputControlPlane.completeSatelliteHelper(payload.completion, deps.continuousClock());
                applyInputControlOutputs(outputs, payload.linkGeneration, payload.inputGeneration);
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::LocalNetwork>) {
                LocalNetworkStatusReducer::reduce(localNetworkStatus, payload.observation);
                const bool adopted = adoptDiscoveredEndpointIfAuthorized(payload.observation);
                publishSnapshot();
                return adopted && started;
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::Connectivity>) {
                LocalNetworkStatusReducer::reduce(localNetworkStatus, connectivityObservation(payload.event));
                publishSnapshot();
            } else if constexpr (std::is_same_v<Payload, RuntimeEvent::PeerVersionMismatch>) {
                handlePeerVersionMismatch(payload.claimedPeerID, payload.possible);
            }
            return false;
        },
        event.value);
}

void RovoriRuntimeCore::handlePeerVersionMismatch(const std::optional<PeerID>& claimedPeerID, bool possible) {
    // A satellite's hello names its peer unauthenticated: while a link is up, or when it does not
    // name the paired satellite, it says nothing about this pair.
    if (linkUp) return;
    if (claimedPeerID && claimedPeerID != currentAuthoritativeRemotePeerID()) return;
    // A sure mismatch takes the place of a possible one; any other error already shown stays.
    if (lastError && (possible || lastError->kind() != RuntimeError::Case::possiblePeerVersionMismatch)) return;
    lastError = possible ? RuntimeError::possiblePeerVersionMismatch() : RuntimeError::peerVersionMismatch();
    publishSnapshot();
}

LocalNetworkObservation RovoriRuntimeCore::connectivityObservation(const TransportConnectivityEvent& event) {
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
