#include "PeerLink/LinkEndpointSubmissions.hpp"

#include "LeaseModel/LeaseWireCodec.hpp"

namespace veltrin {

void LinkEndpointSubmissions::sendControl(const ControlMessage& message, std::function<void(bool)> completion) {
    queue_->async([weak = weak_from_this(), message, completion = std::move(completion)] {
        auto self = weak.lock();
        auto driver = self ? self->currentDriver_() : nullptr;
        const bool accepted = driver && driver->sendControl(message);
        if (completion) completion(accepted);
    });
}

void LinkEndpointSubmissions::sendReliableInput(const ReliableInputControl& item,
                                                std::function<void(bool)> completion) {
    if (!completion) completion = [](bool) {};
    ControlMessage message = ControlMessage::reliableInput(item);
    auto reservation = reliableInputGate_.reserve(message);
    std::weak_ptr<LinkEndpointSubmissions> weak = weak_from_this();
    if (!reservation) {
        ReliableInputAdmissionFailure::reject(
            item.fence().sessionID, [queue = queue_](std::function<void()> block) { queue->async(std::move(block)); },
            [weak]() -> std::optional<SessionID> {
                auto self = weak.lock();
                auto driver = self ? self->currentDriver_() : nullptr;
                return driver ? driver->currentSessionID() : std::nullopt;
            },
            [weak] {
                auto self = weak.lock();
                if (auto driver = self ? self->currentDriver_() : nullptr) driver->fail(LinkFailure::gateOverflow);
            },
            completion);
        return;
    }
    queue_->async([weak, message = std::move(message), reservation = *reservation,
                   completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) {
            completion(false);
            return;
        }
        if (auto driver = self->currentDriver_()) {
            driver->sendReliableControl(message, std::move(completion));
        } else {
            completion(false);
        }
        self->reliableInputGate_.release(reservation);
    });
}

void LinkEndpointSubmissions::setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence,
                                                      std::function<void(bool)> completion) {
    queue_->async([weak = weak_from_this(), fence, completion = std::move(completion)] {
        auto self = weak.lock();
        auto driver = self ? self->currentDriver_() : nullptr;
        const bool taken = driver && driver->setMotionAuthorityFence(fence);
        if (completion) completion(taken);
    });
}

void LinkEndpointSubmissions::sendMotionSnapshot(const MotionSnapshot& snapshot,
                                                 std::function<void(bool)> completion) {
    if (!completion) completion = [](bool) {};
    auto encoded = LeaseWireCodec::encode(LeaseWirePayload{snapshot});
    std::optional<Bytes> payload;
    if (encoded) payload = std::move(*encoded);
    queue_->async([weak = weak_from_this(), payload = std::move(payload), fence = snapshot.fence(),
                   completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        auto driver = self ? self->currentDriver_() : nullptr;
        if (!payload || !driver) {
            completion(false);
            return;
        }
        driver->sendMotionPayload(std::move(*payload), fence, std::move(completion));
    });
}

void LinkEndpointSubmissions::deliverControl(const ControlMessage& message, double arrivalAtMs,
                                             const ControlMessageHandler& onControl,
                                             const ReliableInputControlHandler& onReliable) {
    if (auto item = message.asReliableInput()) {
        if (onReliable) onReliable(*item, arrivalAtMs);
        return;
    }
    if (onControl) onControl(message, arrivalAtMs);
}

}  // namespace veltrin
