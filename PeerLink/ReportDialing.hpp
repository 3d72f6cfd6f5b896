#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/ControlMessage.hpp"
#include "PeerLink/DiscoveredPeer.hpp"
#include "PeerLink/GazeReport.hpp"
#include "PeerLink/LinkSessionContext.hpp"
#include "PeerLink/MotionLaneStatus.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/ReliableInputControl.hpp"
#include "PeerLink/TransportConnectivity.hpp"

namespace veltrin {

// The handlers both link endpoints report through. Times are milliseconds.
using LinkStateChangeHandler = std::function<void(bool up)>;
using SessionContextHandler = std::function<void(const LinkSessionContext&)>;
using ControlMessageHandler = std::function<void(const ControlMessage&, double arrivalAtMs)>;
using ReliableInputControlHandler = std::function<void(const ReliableInputControl&, double arrivalAtMs)>;
using ReliableInputPathClosedHandler = std::function<void(const SessionID&)>;
using MotionLaneStatusHandler = std::function<void(const MotionLaneStatus&, double atMs)>;
using MotionSnapshotHandler = std::function<void(const ReceivedMotionSnapshot&, double atMs)>;
// The other computer speaks another protocol version: the handshake was refused at the
// hello. The peer identifier its hello claims, when it could be read (unauthenticated).
using PeerVersionMismatchHandler = std::function<void(const std::optional<PeerID>& claimedPeerID)>;
// The host closed right after this side's hello without a frame, twice in a row: it may be of
// an earlier build, which drops a hello of this version unanswered.
using HostSilentAfterHelloHandler = std::function<void()>;

// How the runtime drives the satellite's end of the link (SatelliteLinkDialer).
class ReportDialing {
public:
    virtual ~ReportDialing() = default;

    virtual void setOnLinkStateChange(LinkStateChangeHandler handler) = 0;
    virtual void setOnSessionContext(SessionContextHandler handler) = 0;
    virtual void setOnControlMessage(ControlMessageHandler handler) = 0;
    virtual void setOnReliableInputControl(ReliableInputControlHandler handler) = 0;
    virtual void setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) = 0;
    virtual void setOnMotionLaneStatus(MotionLaneStatusHandler) {}
    virtual void setOnMotionSnapshot(MotionSnapshotHandler) {}
    virtual void setOnPeerVersionMismatch(PeerVersionMismatchHandler) {}
    virtual void setOnHostSilentAfterHello(HostSilentAfterHelloHandler) {}
    // Called on the motion lane's threads (its queue's at each poll and datagram, its socket's at
    // each datagram), so the owner can raise them: a renewal waits on the lane's fence and proof.
    // Must be cheap.
    virtual void setMotionLaneThreadHook(std::function<void()>) {}
    virtual void setOnConnectivityEvent(std::function<void(const TransportConnectivityEvent&)> handler) = 0;
    // Dials a discovered service.
    virtual void connect(const ServiceEndpoint& endpoint) = 0;
    // Dials a host name or address.
    virtual void connect(const std::string& host, std::uint16_t port) = 0;
    virtual void send(const GazeReport& report, std::optional<double> ageMeasuredAtMs) = 0;
    virtual void enqueue(const GazeReport& report, double timeoutMs, std::optional<double> ageMeasuredAtMs,
                         std::function<void(bool)> completion) = 0;
    virtual void sendControl(const ControlMessage& message, std::function<void(bool)> completion) = 0;
    virtual void sendReliableInput(const ReliableInputControl& item, std::function<void(bool)> completion) = 0;
    virtual void setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>&,
                                         std::function<void(bool)> completion) {
        if (completion) completion(false);
    }
    virtual void sendMotionSnapshot(const MotionSnapshot&, std::function<void(bool)> completion) {
        if (completion) completion(false);
    }
    virtual void disconnect(std::function<void()> completion) = 0;
};

}  // namespace veltrin
