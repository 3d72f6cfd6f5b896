#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "PeerLink/ListenerStartError.hpp"
#include "PeerLink/ReportDialing.hpp"

namespace veltrin {

// How the runtime drives the host's end of the link (HostLinkListener).
class ReportListening {
public:
    virtual ~ReportListening() = default;

    virtual void setOnReport(std::function<void(const GazeReport&, double arrivalAtMs)> handler) = 0;
    virtual void setOnLinkStateChange(LinkStateChangeHandler handler) = 0;
    virtual void setOnSessionContext(SessionContextHandler handler) = 0;
    virtual void setOnControlMessage(ControlMessageHandler handler) = 0;
    virtual void setOnReliableInputControl(ReliableInputControlHandler handler) = 0;
    virtual void setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) = 0;
    virtual void setOnMotionLaneStatus(MotionLaneStatusHandler) {}
    virtual void setOnMotionSnapshot(MotionSnapshotHandler) {}
    virtual void setOnPeerVersionMismatch(PeerVersionMismatchHandler) {}
    // Called on the motion lane's threads (its queue's at each poll and datagram, its socket's at
    // each datagram), so the owner can raise them: a renewal waits on the lane's fence and proof.
    // Must be cheap.
    virtual void setMotionLaneThreadHook(std::function<void()>) {}
    // Listens (any port without one) and advertises under the service name, if given.
    // The bound port. Blocks the caller: never on the listener's queue.
    virtual std::expected<std::uint16_t, ListenerStartError> start(std::optional<std::uint16_t> port,
                                                                   std::optional<std::string> serviceName) = 0;
    virtual void sendPing(std::uint64_t id) = 0;
    virtual void sendControl(const ControlMessage& message, std::function<void(bool)> completion) = 0;
    virtual void sendReliableInput(const ReliableInputControl& item, std::function<void(bool)> completion) = 0;
    virtual void setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>&,
                                         std::function<void(bool)> completion) {
        if (completion) completion(false);
    }
    virtual void sendMotionSnapshot(const MotionSnapshot&, std::function<void(bool)> completion) {
        if (completion) completion(false);
    }
    virtual void stop(std::function<void()> completion) = 0;
};

}  // namespace veltrin
