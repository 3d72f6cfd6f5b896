#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "PeerLink/ControlLink.hpp"
#include "PeerLink/ControlMessage.hpp"
#include "PeerLink/ReliableInputControl.hpp"
#include "PeerLink/ReportDialing.hpp"
#include "PeerLink/V2Handshaker.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// What both version-2 link endpoints do with the runtime's submissions, always with
// their current session driver (the dialer's handshaker, the listener's peer): control
// messages, reliable input (bounded by the endpoint's reliable-input gate on the
// submitting thread), motion fences and motion snapshots (encoded on the submitting
// thread). Owned by its endpoint; work queued for an endpoint that is gone completes
// with false.
class LinkEndpointSubmissions : public std::enable_shared_from_this<LinkEndpointSubmissions> {
public:
    // On the link queue: the current session driver, or nothing.
    using CurrentDriver = std::function<std::shared_ptr<V2Handshaker>()>;

    LinkEndpointSubmissions(std::shared_ptr<SerialQueue> queue, CurrentDriver currentDriver)
        : queue_(std::move(queue)), currentDriver_(std::move(currentDriver)) {}

    // Completion on the queue: whether the driver's control link took the message.
    void sendControl(const ControlMessage& message, std::function<void(bool)> completion);
    // Refused by the gate: completion(false) at once on the caller's thread, and the
    // item's session, if it is still the current one, fails with gateOverflow.
    // Admitted: the driver reports delivery through the completion.
    void sendReliableInput(const ReliableInputControl& item, std::function<void(bool)> completion);
    void setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence, std::function<void(bool)> completion);
    void sendMotionSnapshot(const MotionSnapshot& snapshot, std::function<void(bool)> completion);

    // Received control messages: the three reliable input cases go to `onReliable`,
    // everything else to `onControl`; a message without its handler is dropped.
    static void deliverControl(const ControlMessage& message, double arrivalAtMs, const ControlMessageHandler& onControl,
                               const ReliableInputControlHandler& onReliable);

    ReliableInputSubmissionGate& reliableInputGate() { return reliableInputGate_; }

private:
    std::shared_ptr<SerialQueue> queue_;
    CurrentDriver currentDriver_;
    ReliableInputSubmissionGate reliableInputGate_;
};

}  // namespace veltrin
