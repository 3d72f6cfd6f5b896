#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "GazeCore/PoseSample.hpp"
#include "LeaseModel/ContinuousInstant.hpp"
#include "PeerLink/ControlMessage.hpp"
#include "PeerLink/GazeReport.hpp"
#include "PeerLink/LinkSessionContext.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/TransportConnectivity.hpp"
#include "VeltrinRuntime/Camera/CameraPreviewHandle.hpp"
#include "VeltrinRuntime/Input/SatelliteHelperCompletion.hpp"
#include "VeltrinRuntime/PoseCameraSource.hpp"
#include "VeltrinRuntime/Permissions/LocalNetworkObservation.hpp"

namespace veltrin {

// One asynchronous input to the runtime, built by a resource callback or an input-control
// completion on its own thread and handed to the main executor through the event funnel.
// Every case carries, last, the generation of the resource instance that produced it (the
// two completions carry the link's and the input session's), so that the consumer drops
// what a stopped or replaced producer says late. Times in milliseconds are on the host-time
// clock. Equal only when case and payload are equal (a preview by the handle's identity).
class RuntimeEvent {
public:
    // A processed camera frame; no pose when no face was found.
    struct CameraSample {
        std::optional<PoseSample> pose;
        double confidence = 0;
        double capturedAtMs = 0;
        std::uint64_t generation = 0;
        bool operator==(const CameraSample&) const = default;
    };
    // A camera gone, or one whose start failed (then with the start's error).
    struct CameraLost {
        double failedAtMs = 0;
        std::optional<CameraStartError> startError;
        std::uint64_t generation = 0;
        bool operator==(const CameraLost&) const = default;
    };
    struct CameraPreview {
        CameraPreviewUpdate update;
        std::uint64_t generation = 0;
        bool operator==(const CameraPreview&) const = default;
    };
    // A gaze report of the satellite, stamped by the host's listener on arrival.
    struct Report {
        GazeReport report;
        double arrivalAtMs = 0;
        std::uint64_t generation = 0;
        bool operator==(const Report&) const = default;
    };
    // The authenticated link came up or went down.
    struct LinkState {
        bool up = false;
        std::uint64_t generation = 0;
        bool operator==(const LinkState&) const = default;
    };
    // Once per authenticated connection.
    struct SessionContext {
        LinkSessionContext context;
        std::uint64_t generation = 0;
        bool operator==(const SessionContext&) const = default;
    };
    // A control message, with the continuous clock read on the link's queue at receipt.
    struct Control {
        ControlMessage message;
        ContinuousInstant receivedAt;
        std::uint64_t generation = 0;
        bool operator==(const Control&) const = default;
    };
    // Whether a control message sent for the input control plane reached the link.
    struct ControlSendCompleted {
        bool succeeded = false;
        std::uint64_t linkGeneration = 0;
        std::uint64_t inputGeneration = 0;
        bool operator==(const ControlSendCompleted&) const = default;
    };
    // What became of an arm or close command the satellite gave the injector helper.
    struct SatelliteHelperCompleted {
        SatelliteHelperCompletion completion;
        std::uint64_t linkGeneration = 0;
        std::uint64_t inputGeneration = 0;
        bool operator==(const SatelliteHelperCompleted&) const = default;
    };
    // From the service browser or the network path monitor.
    struct LocalNetwork {
        LocalNetworkObservation observation;
        std::uint64_t generation = 0;
        bool operator==(const LocalNetwork&) const = default;
    };
    // A connectivity change of the dialled connection.
    struct Connectivity {
        TransportConnectivityEvent event;
        std::uint64_t generation = 0;
        bool operator==(const Connectivity&) const = default;
    };

    // A handshake refused at the hello because the other computer speaks another protocol
    // version; the peer identifier its hello claimed, when it could be read. `possible`: the
    // host only closed right after the hello, twice in a row, so it may.
    struct PeerVersionMismatch {
        std::optional<PeerID> claimedPeerID;
        bool possible = false;
        std::uint64_t generation = 0;
        bool operator==(const PeerVersionMismatch&) const = default;
    };

    using Value = std::variant<CameraSample, CameraLost, CameraPreview, Report, LinkState, SessionContext, Control,
                               ControlSendCompleted, SatelliteHelperCompleted, LocalNetwork, Connectivity,
                               PeerVersionMismatch>;
    enum class Case : std::uint8_t {
        cameraSample, cameraLost, cameraPreview, report, linkState, sessionContext, control, controlSendCompleted,
        satelliteHelperCompleted, localNetwork, connectivity, peerVersionMismatch,
    };

    Value value;

    static RuntimeEvent cameraSample(std::optional<PoseSample> pose, double confidence, double capturedAtMs,
                                     std::uint64_t generation) {
        return {CameraSample{pose, confidence, capturedAtMs, generation}};
    }
    static RuntimeEvent cameraLost(double failedAtMs, std::uint64_t generation) {
        return {CameraLost{failedAtMs, std::nullopt, generation}};
    }
    static RuntimeEvent cameraStartFailed(double failedAtMs, CameraStartError error, std::uint64_t generation) {
        return {CameraLost{failedAtMs, std::move(error), generation}};
    }
    static RuntimeEvent cameraPreview(CameraPreviewUpdate update, std::uint64_t generation) {
        return {CameraPreview{std::move(update), generation}};
    }
    static RuntimeEvent report(GazeReport report, double arrivalAtMs, std::uint64_t generation) {
        return {Report{std::move(report), arrivalAtMs, generation}};
    }
    static RuntimeEvent linkState(bool up, std::uint64_t generation) { return {LinkState{up, generation}}; }
    static RuntimeEvent sessionContext(LinkSessionContext context, std::uint64_t generation) {
        return {SessionContext{std::move(context), generation}};
    }
    static RuntimeEvent control(ControlMessage message, ContinuousInstant receivedAt, std::uint64_t generation) {
        return {Control{std::move(message), receivedAt, generation}};
    }
    static RuntimeEvent controlSendCompleted(bool succeeded, std::uint64_t linkGeneration,
                                             std::uint64_t inputGeneration) {
        return {ControlSendCompleted{succeeded, linkGeneration, inputGeneration}};
    }
    static RuntimeEvent satelliteHelperCompleted(SatelliteHelperCompletion completion, std::uint64_t linkGeneration,
                                                 std::uint64_t inputGeneration) {
        return {SatelliteHelperCompleted{std::move(completion), linkGeneration, inputGeneration}};
    }
    static RuntimeEvent localNetwork(LocalNetworkObservation observation, std::uint64_t generation) {
        return {LocalNetwork{std::move(observation), generation}};
    }
    static RuntimeEvent connectivity(TransportConnectivityEvent event, std::uint64_t generation) {
        return {Connectivity{std::move(event), generation}};
    }
    static RuntimeEvent peerVersionMismatch(std::optional<PeerID> claimedPeerID, std::uint64_t generation) {
        return {PeerVersionMismatch{std::move(claimedPeerID), false, generation}};
    }
    static RuntimeEvent possiblePeerVersionMismatch(std::uint64_t generation) {
        return {PeerVersionMismatch{std::nullopt, true, generation}};
    }

    Case kind() const { return static_cast<Case>(value.index()); }
    // The case name only, never the payload.
    std::string_view description() const;

    bool operator==(const RuntimeEvent&) const = default;
};

}  // namespace veltrin
