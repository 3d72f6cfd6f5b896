#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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
//
// Reliable input submitted off the link queue while none of the submissions before it
// waits there goes to the driver last seen current on the submitting thread (the event
// tap's, say), so its record can leave without waking the queue; the order of what one
// thread submits holds either way.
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
    // On the link queue: the driver the queue found current, for sends from other threads.
    void noteDriver(const std::shared_ptr<V2Handshaker>& driver);
    // Off the queue: true when the driver took `message` on this thread.
    bool sendOnThisThread(const ControlMessage& message, std::function<void(bool)>& completion);

    std::shared_ptr<SerialQueue> queue_;
    CurrentDriver currentDriver_;
    // Submissions handed to the queue that have not reached their driver yet.
    std::atomic<int> queuedSubmissions_{0};
    std::mutex driverLock_;
    std::weak_ptr<V2Handshaker> lastDriver_;
    ReliableInputSubmissionGate reliableInputGate_;
};

}  // namespace veltrin
