#include "PeerLink/ControlLink.hpp"

#include <limits>

#include "PeerLink/ControlCodec.hpp"

namespace veltrin {

std::string_view ControlLinkTerminalReason::description() const {
    static constexpr std::string_view names[] = {"sendFailure", "overflow", "closed"};
    return names[value.index()];
}

std::shared_ptr<ControlLink> ControlLink::make(Send send, Encoder encoder, std::uint64_t initialIdentifier,
                                               TerminalHandler onTerminal) {
    return std::shared_ptr<ControlLink>(
        new ControlLink(std::move(send), std::move(encoder), initialIdentifier, std::move(onTerminal)));
}

std::shared_ptr<ControlLink> ControlLink::make(Send send, TerminalHandler onTerminal) {
    return make(std::move(send), [](const ControlMessage& m) { return ControlCodec::encode(m); }, 1,
                std::move(onTerminal));
}

ControlLink::ControlLink(Send send, Encoder encoder, std::uint64_t initialIdentifier, TerminalHandler onTerminal)
    : send_(std::move(send)),
      encode_(std::move(encoder)),
      onTerminal_(std::move(onTerminal)),
      nextIdentifier_(initialIdentifier) {}

ControlLinkEnqueueResult ControlLink::enqueue(const ControlMessage& message, DeliveryCompletion deliveryCompletion) {
    // A send may complete at once and make the link terminal; the owner's terminal handler
    // may then drop its last reference while this call still holds the locks.
    const auto keepAlive = shared_from_this();
    auto fail = [&](ControlLinkEnqueueResult result) {
        if (deliveryCompletion) deliveryCompletion(false);
        return result;
    };
    auto encoded = encode_(message);
    if (!encoded) return fail(ControlLinkEnqueueResult::rejected);
    const std::size_t n = encoded->size();
    if (n == 0 || n > largestPlaintext) return fail(ControlLinkEnqueueResult::rejected);
    const std::int64_t cost = static_cast<std::int64_t>(n) + perFrameOverhead;

    std::unique_lock gate(deliveryGate_);
    std::unique_lock lock(lock_);
    if (terminalReason_) {
        lock.unlock();
        gate.unlock();
        return fail(ControlLinkEnqueueResult::terminated);
    }
    if (outstandingFrameCount_ >= maximumOutstandingFrames || outstandingByteCount_ + cost > maximumOutstandingBytes ||
        nextIdentifier_ == std::numeric_limits<std::uint64_t>::max()) {
        auto transition = makeTerminal({ControlLinkTerminalReason::Overflow{}});
        lock.unlock();
        gate.unlock();
        publish(std::move(transition));
        return fail(ControlLinkEnqueueResult::overflow);
    }
    waiting_.push_back({nextIdentifier_++, std::move(*encoded), cost, std::move(deliveryCompletion)});
    ++outstandingFrameCount_;
    outstandingByteCount_ += cost;
    auto next = takeNextFrame();
    lock.unlock();
    if (next) handOver(*next);
    return ControlLinkEnqueueResult::enqueued;
}

std::optional<ControlLink::PendingFrame> ControlLink::takeNextFrame() {
    if (inFlight_ || waiting_.empty() || terminalReason_) return std::nullopt;
    inFlight_ = std::move(waiting_.front());
    waiting_.pop_front();
    // The frame handed out keeps its plaintext; the in-flight record keeps the rest.
    PendingFrame out{inFlight_->identifier, std::move(inFlight_->plaintext), inFlight_->accountedByteCount, nullptr};
    return out;
}

void ControlLink::handOver(PendingFrame& frame) {
    std::weak_ptr<ControlLink> weak = weak_from_this();
    const std::uint64_t identifier = frame.identifier;
    send_(std::move(frame.plaintext), [weak, identifier](SendResult result) {
        if (auto self = weak.lock()) self->completed(identifier, std::move(result));
    });
}

void ControlLink::completed(std::uint64_t identifier, SendResult result) {
    std::unique_lock gate(deliveryGate_);
    std::unique_lock lock(lock_);
    if (terminalReason_ || !inFlight_ || inFlight_->identifier != identifier) return;
    if (!result) {
        auto transition = makeTerminal({ControlLinkTerminalReason::SendFailure{result.error()}});
        lock.unlock();
        gate.unlock();
        publish(std::move(transition));
        return;
    }
    PendingFrame finished = std::move(*inFlight_);
    inFlight_.reset();
    --outstandingFrameCount_;
    outstandingByteCount_ -= finished.accountedByteCount;
    auto next = takeNextFrame();
    lock.unlock();
    if (next) handOver(*next);
    gate.unlock();
    if (finished.deliveryCompletion) finished.deliveryCompletion(true);
}

std::optional<ControlLink::Transition> ControlLink::makeTerminal(ControlLinkTerminalReason reason) {
    if (terminalReason_) return std::nullopt;
    Transition transition{reason, {}};
    if (inFlight_ && inFlight_->deliveryCompletion) transition.completions.push_back(std::move(inFlight_->deliveryCompletion));
    for (auto& frame : waiting_) {
        if (frame.deliveryCompletion) transition.completions.push_back(std::move(frame.deliveryCompletion));
    }
    terminalReason_ = reason;
    waiting_.clear();
    inFlight_.reset();
    outstandingFrameCount_ = 0;
    outstandingByteCount_ = 0;
    return transition;
}

void ControlLink::publish(std::optional<Transition> transition) {
    if (!transition) return;
    if (onTerminal_) onTerminal_(transition->reason);
    for (auto& completion : transition->completions) completion(false);
}

void ControlLink::close() {
    const auto keepAlive = shared_from_this();  // the terminal handler may drop the owner's reference
    std::unique_lock gate(deliveryGate_);
    std::unique_lock lock(lock_);
    auto transition = makeTerminal({ControlLinkTerminalReason::Closed{}});
    lock.unlock();
    gate.unlock();
    publish(std::move(transition));
}

std::optional<ReliableInputSubmissionGate::Reservation> ReliableInputSubmissionGate::reserve(
    const ControlMessage& message) {
    auto encoded = ControlCodec::encode(message);
    if (!encoded || encoded->empty() || encoded->size() > ControlLink::largestPlaintext) return std::nullopt;
    const std::int64_t cost = static_cast<std::int64_t>(encoded->size()) + ControlLink::perFrameOverhead;
    std::lock_guard lock(lock_);
    if (nextIdentifier_ == std::numeric_limits<std::uint64_t>::max() ||
        static_cast<std::int64_t>(reservations_.size()) >= ControlLink::maximumOutstandingFrames ||
        pendingBytes_ + cost > ControlLink::maximumOutstandingBytes) {
        return std::nullopt;
    }
    Reservation reservation{nextIdentifier_++, cost};
    reservations_.emplace(reservation.identifier, cost);
    pendingBytes_ += cost;
    return reservation;
}

void ReliableInputSubmissionGate::release(const Reservation& reservation) {
    std::lock_guard lock(lock_);
    auto it = reservations_.find(reservation.identifier);
    if (it == reservations_.end()) return;
    const std::int64_t recorded = it->second;
    reservations_.erase(it);
    if (recorded == reservation.byteCount) pendingBytes_ -= recorded;
}

std::int64_t ReliableInputSubmissionGate::pendingBytes() {
    std::lock_guard lock(lock_);
    return pendingBytes_;
}

std::size_t ReliableInputSubmissionGate::reservationCount() {
    std::lock_guard lock(lock_);
    return reservations_.size();
}

void ReliableInputAdmissionFailure::reject(const SessionID& expectedSessionID,
                                           const std::function<void(std::function<void()>)>& enqueue,
                                           std::function<std::optional<SessionID>()> currentSessionID,
                                           std::function<void()> terminateCurrent,
                                           const std::function<void(bool)>& completion) {
    enqueue([expectedSessionID, currentSessionID = std::move(currentSessionID),
             terminateCurrent = std::move(terminateCurrent)] {
        auto current = currentSessionID();
        if (current && *current == expectedSessionID) terminateCurrent();
    });
    completion(false);
}

}  // namespace veltrin
