#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "LeaseModel/SessionID.hpp"
#include "PeerLink/ControlMessage.hpp"
#include "PeerLink/ControlProtocolError.hpp"
#include "PeerLink/FrameConnection.hpp"

namespace veltrin {

struct ControlLinkTerminalReason {
    struct SendFailure {
        FrameConnectionSendFailure failure;
        bool operator==(const SendFailure&) const = default;
    };
    struct Overflow { bool operator==(const Overflow&) const = default; };
    struct Closed { bool operator==(const Closed&) const = default; };

    std::variant<SendFailure, Overflow, Closed> value;
    bool operator==(const ControlLinkTerminalReason&) const = default;

    // "sendFailure", "overflow" or "closed".
    std::string_view description() const;
};

enum class ControlLinkEnqueueResult { enqueued, overflow, terminated, rejected };

// The sending half of one authenticated link's control channel: encodes each message,
// queues it, and hands plaintexts one at a time, in order, to the owner's `send` (which
// seals and frames them). At most 256 frames and 262144 accounted bytes are outstanding;
// overflow, a send failure or the owner's close make the link terminal, once.
//
// Locks: `deliveryGate_` (recursive, held while a frame is handed to `send`) before
// `lock_`; nothing outside is called under `lock_`, and onTerminal and delivery
// completions are called with neither held. `enqueue` and `close` keep the link alive
// until they return, so a handler they call may drop the last reference to it.
class ControlLink : public std::enable_shared_from_this<ControlLink> {
public:
    using SendResult = std::expected<void, FrameConnectionSendFailure>;
    using Send = std::function<void(Bytes plaintext, std::function<void(SendResult)> completion)>;
    using Encoder = std::function<std::expected<Bytes, ControlProtocolError>(const ControlMessage&)>;
    using DeliveryCompletion = std::function<void(bool delivered)>;
    using TerminalHandler = std::function<void(ControlLinkTerminalReason)>;

    static constexpr std::size_t largestPlaintext = 65512;  // the largest frame body less sealing
    static constexpr std::int64_t perFrameOverhead = 28;    // sequence, tag and frame length
    // Seconds of typing at the quickest pace, so a busy machine's stall slows input down
    // instead of ending the link; the byte bound keeps the memory small.
    static constexpr std::int64_t maximumOutstandingFrames = 256;
    static constexpr std::int64_t maximumOutstandingBytes = 262144;

    static std::shared_ptr<ControlLink> make(Send send, Encoder encoder, std::uint64_t initialIdentifier,
                                             TerminalHandler onTerminal);
    // With the control codec's encoder and first identifier 1.
    static std::shared_ptr<ControlLink> make(Send send, TerminalHandler onTerminal);

    ControlLinkEnqueueResult enqueue(const ControlMessage& message, DeliveryCompletion deliveryCompletion = nullptr);
    void close();

private:
    struct PendingFrame {
        std::uint64_t identifier;
        Bytes plaintext;
        std::int64_t accountedByteCount;
        DeliveryCompletion deliveryCompletion;
    };
    struct Transition {
        ControlLinkTerminalReason reason;
        std::vector<DeliveryCompletion> completions;
    };

    ControlLink(Send send, Encoder encoder, std::uint64_t initialIdentifier, TerminalHandler onTerminal);

    std::optional<PendingFrame> takeNextFrame();                          // under lock_
    std::optional<Transition> makeTerminal(ControlLinkTerminalReason r);  // under both locks
    void publish(std::optional<Transition> transition);                  // under neither
    void handOver(PendingFrame& frame);                                   // under deliveryGate_
    void completed(std::uint64_t identifier, SendResult result);

    std::mutex lock_;
    std::recursive_mutex deliveryGate_;
    Send send_;
    Encoder encode_;
    TerminalHandler onTerminal_;
    std::deque<PendingFrame> waiting_;
    std::optional<std::uint64_t> inFlightIdentifier_;
    std::optional<PendingFrame> inFlight_;
    std::int64_t outstandingFrameCount_ = 0;
    std::int64_t outstandingByteCount_ = 0;
    std::uint64_t nextIdentifier_;
    std::optional<ControlLinkTerminalReason> terminalReason_;
};

// Bounds the reliable input handed to the link by other threads (the host's capture
// thread) but not yet passed to the link's ControlLink: the same limits as the link.
class ReliableInputSubmissionGate {
public:
    struct Reservation {
        std::uint64_t identifier;
        std::int64_t byteCount;
        bool operator==(const Reservation&) const = default;
    };

    // Any thread. Nothing when the message cannot be framed or the gate is full.
    std::optional<Reservation> reserve(const ControlMessage& message);
    // On the link queue, once the message has been passed to the link.
    void release(const Reservation& reservation);

    std::int64_t pendingBytes();
    std::size_t reservationCount();

private:
    std::mutex lock_;
    std::map<std::uint64_t, std::int64_t> reservations_;
    std::int64_t pendingBytes_ = 0;
    std::uint64_t nextIdentifier_ = 1;
};

// What a refusal at the submission gate does: fails the link of the refused item's
// session (never a newer one), on the link queue, and the sender with false at once.
struct ReliableInputAdmissionFailure {
    static void reject(const SessionID& expectedSessionID, const std::function<void(std::function<void()>)>& enqueue,
                       std::function<std::optional<SessionID>()> currentSessionID,
                       std::function<void()> terminateCurrent, const std::function<void(bool)>& completion);
};

}  // namespace veltrin
