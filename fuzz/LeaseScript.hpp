#pragma once

// Reads a fuzz input as a script of lease traffic for the lease sequence
// targets: operation bytes, time steps on a monotonic clock, and the peer's
// lease messages, either built from a few bytes (then encoded and decoded as
// control messages, as they cross the link) or decoded from raw bytes.

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/ControlCodec.hpp"
#include "PeerLink/ControlMessage.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin::fuzzing {

class LeaseScript {
public:
    static constexpr std::uint64_t nanosecondsPerMillisecond = 1'000'000;

    explicit LeaseScript(ByteView data) : reader_(data) {}

    std::optional<std::uint8_t> byte() { return reader_.u8(); }

    // The current instant; it starts at 1000 s and only moves forward.
    ContinuousInstant now() const { return now_; }

    // Moves the clock on by 0...65535 ms (saturating at the end of time).
    bool step() {
        auto ms = reader_.u16();
        if (!ms) return false;
        advanceNanoseconds(std::uint64_t{*ms} * nanosecondsPerMillisecond);
        return true;
    }

    // Moves the clock to within 0...255 ms of the largest instant, where
    // deadlines can no longer be represented (never backwards).
    bool jumpToEndOfTime() {
        auto ms = reader_.u8();
        if (!ms) return false;
        const std::uint64_t target = std::numeric_limits<std::uint64_t>::max() - *ms * nanosecondsPerMillisecond;
        if (target > now_.nanoseconds) now_.nanoseconds = target;
        return true;
    }

    // One of two link sessions (or helper instances).
    static SessionID session(bool second) {
        SessionID::Storage bytes{};
        bytes.fill(second ? 0xa5 : 0x5a);
        return SessionID(bytes);
    }

    // Identifiers cluster on 1...8 so that messages meet the current epoch
    // and generation often; bytes 0xf0...0xff give the largest sixteen values.
    template <typename Identifier>
    std::optional<Identifier> identifier() {
        auto b = reader_.u8();
        if (!b) return std::nullopt;
        const std::uint64_t raw = *b >= 0xf0 ? std::numeric_limits<std::uint64_t>::max() - (0xff - *b) : *b % 8 + 1;
        return Identifier::make(raw).value();
    }

    // A fence: a session bit, then epoch and generation bytes.
    std::optional<LeaseFenceIdentity> fence() {
        auto which = reader_.u8();
        auto epoch = identifier<EpochID>();
        auto generation = identifier<LeaseGeneration>();
        if (!which || !epoch || !generation) return std::nullopt;
        return LeaseFenceIdentity{session(*which & 1), *epoch, *generation};
    }

    // A lease message built from a kind byte and its fields, sent through the
    // control codec both ways; the decoded message must equal the built one.
    std::optional<ControlMessage> builtMessage() {
        auto kind = reader_.u8();
        if (!kind) return std::nullopt;
        const bool flag = (*kind & 0x80) != 0;
        std::optional<ControlMessage> message;
        switch (*kind % 8) {
            case 0: {
                auto epoch = identifier<EpochID>();
                auto readiness = identifier<ReadinessSequence>();
                if (epoch && readiness) message = ControlMessage::beginEpoch({session(flag), *epoch, *readiness});
                break;
            }
            case 1: {
                auto epoch = identifier<EpochID>();
                auto readiness = identifier<ReadinessSequence>();
                if (epoch && readiness) {
                    message = ControlMessage::epochReady({session(flag), *epoch, *readiness, session((*kind & 0x40) != 0)});
                }
                break;
            }
            case 2:
                if (auto f = fence()) {
                    message = ControlMessage::leaseRenewal(
                        LeaseRenewal::make(*f, flag ? LeaseOwner::host : LeaseOwner::satellite).value());
                }
                break;
            case 3:
                if (auto f = fence()) message = ControlMessage::leaseAcknowledgement({*f});
                break;
            case 4:
                if (auto f = fence()) message = ControlMessage::leaseCommit({*f});
                break;
            case 5:
                if (auto f = fence()) message = ControlMessage::leaseCommitted({*f});
                break;
            case 6:
                if (auto epoch = identifier<EpochID>()) message = ControlMessage::revoke({session(flag), *epoch});
                break;
            case 7:
                if (auto epoch = identifier<EpochID>()) {
                    message = ControlMessage::revoked({session((*kind & 0x40) != 0), *epoch,
                                                       flag ? CleanupResult::uncertain : CleanupResult::clean});
                }
                break;
        }
        if (!message) return std::nullopt;
        auto bytes = ControlCodec::encode(*message);
        if (!bytes) std::abort();
        auto decoded = ControlCodec::decode(*bytes);
        if (!decoded || !(*decoded == *message)) std::abort();
        return *decoded;
    }

    // Raw bytes as the peer sent them (a 16-bit length, then the bytes):
    // the decoded message, or nothing when they do not decode.
    std::optional<std::optional<ControlMessage>> rawMessage() {
        auto length = reader_.u16();
        if (!length) return std::nullopt;
        auto bytes = reader_.raw(std::min<std::size_t>(*length, reader_.remaining()));
        auto decoded = ControlCodec::decode(*bytes);
        if (!decoded) return std::optional<ControlMessage>{};
        return std::optional<ControlMessage>{*decoded};
    }

private:
    void advanceNanoseconds(std::uint64_t nanoseconds) {
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - now_.nanoseconds;
        now_.nanoseconds += std::min(room, nanoseconds);
    }

    ByteReader reader_;
    ContinuousInstant now_{1'000'000'000'000};
};

}  // namespace veltrin::fuzzing
