#include "PeerLink/LinkEndpointSubmissions.hpp"

#include "LeaseModel/LeaseWireCodec.hpp"

namespace veltrin {

void LinkEndpointSubmissions::noteDriver(const std::shared_ptr<V2Handshaker>& driver) {
    std::lock_guard lock(driverLock_);
    lastDriver_ = driver;
}

bool LinkEndpointSubmissions::sendOnThisThread(const ControlMessage& message,
                                               std::function<void(bool)>& completion) {
    // Behind anything this thread submitted before, which must reach the driver first.
    if (queue_->isCurrent() || queuedSubmissions_.load() != 0) return false;
    std::shared_ptr<V2Handshaker> driver;
    {
        std::lock_guard lock(driverLock_);
        driver = lastDriver_.lock();
    }
    if (!driver) return false;
    const bool taken = driver->sendReliableControlFromAnyThread(message, completion);
    // A driver is dropped on its link queue.
    if (driver.use_count() == 1) queue_->async([driver = std::move(driver)] {});
    return taken;
}

void LinkEndpointSubmissions::sendControl(const ControlMessage& message, std::function<void(bool)> completion) {
    ++queuedSubmissions_;
    queue_->async([weak = weak_from_this(), message, completion = std::move(completion)] {
        auto self = weak.lock();
        auto driver = self ? self->currentDriver_() : nullptr;
        const bool accepted = driver && driver->sendControl(message);
        if (driver) self->noteDriver(driver);
        if (self) --self->queuedSubmissions_;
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
    if (sendOnThisThread(message, completion)) {
        reliableInputGate_.release(*reservation);
        return;
    }
    ++queuedSubmissions_;
    queue_->async([weak, message = std::move(message), reservation = *reservation,
                   completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) {
            completion(false);
            return;
        }
        if (auto driver = self->currentDriver_()) {
            self->noteDriver(driver);
            driver->sendReliableControl(message, std::move(completion));
            --self->queuedSubmissions_;
        } else {
            --self->queuedSubmissions_;
            completion(false);
        }
        self->reliableInputGate_.release(reservation);
    });
}

void LinkEndpointSubmissions::setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence,
                                                      std::function<void(bool)> completion) {
    ++queuedSubmissions_;
    queue_->async([weak = weak_from_this(), fence, completion = std::move(completion)] {
        auto self = weak.lock();
        auto driver = self ? self->currentDriver_() : nullptr;
        const bool taken = driver && driver->setMotionAuthorityFence(fence);
        if (self) --self->queuedSubmissions_;
        if (completion) completion(taken);
    });
}

void LinkEndpointSubmissions::sendMotionSnapshot(const MotionSnapshot& snapshot,
                                                 std::function<void(bool)> completion) {
    if (!completion) completion = [](bool) {};
    auto encoded = LeaseWireCodec::encode(LeaseWirePayload{snapshot});
    std::optional<Bytes> payload;
    if (encoded) payload = std::move(*encoded);
    ++queuedSubmissions_;
    queue_->async([weak = weak_from_this(), payload = std::move(payload), fence = snapshot.fence(),
                   completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        auto driver = self ? self->currentDriver_() : nullptr;
        if (!payload || !driver) {
            if (self) --self->queuedSubmissions_;
            completion(false);
            return;
        }
        driver->sendMotionPayload(std::move(*payload), fence, std::move(completion));
        --self->queuedSubmissions_;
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
