#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "LeaseModel/SessionID.hpp"
#include "PeerLink/ControlProtocolError.hpp"
#include "Toolkit/Hashing.hpp"
#include "Toolkit/Json.hpp"
#include "Toolkit/RawEnum.hpp"

namespace veltrin {

// Numbers the offers, credits, probes and health reports of the motion lane. Never 0.
class MotionLaneSequence {
public:
    // zeroMotionSequence for 0.
    static std::expected<MotionLaneSequence, ControlProtocolError> make(std::uint64_t rawValue);

    std::uint64_t rawValue() const { return rawValue_; }

    // A bare number; reading gives nothing for 0 or anything but an unsigned 64-bit number.
    json::Json toJson() const { return rawValue_; }
    static std::optional<MotionLaneSequence> fromJson(const json::Json& value);

    auto operator<=>(const MotionLaneSequence&) const = default;

private:
    explicit MotionLaneSequence(std::uint64_t rawValue) : rawValue_(rawValue) {}
    std::uint64_t rawValue_;
};

// The satellite's invitation to open the UDP motion lane.
class MotionLaneOffer {
public:
    static constexpr std::uint16_t maximumDatagramBytes = 1200;

    // invalidMotionOffer unless the port is non-zero and the limit is 1 to 1200.
    static std::expected<MotionLaneOffer, ControlProtocolError> make(SessionID sessionID,
                                                                     MotionLaneSequence offerSequence,
                                                                     std::uint16_t udpPort,
                                                                     std::uint16_t datagramByteLimit);

    const SessionID& sessionID() const { return sessionID_; }
    MotionLaneSequence offerSequence() const { return offerSequence_; }
    std::uint16_t udpPort() const { return udpPort_; }
    std::uint16_t datagramByteLimit() const { return datagramByteLimit_; }

    bool operator==(const MotionLaneOffer&) const = default;

private:
    MotionLaneOffer(SessionID sessionID, MotionLaneSequence offerSequence, std::uint16_t udpPort,
                    std::uint16_t datagramByteLimit)
        : sessionID_(sessionID), offerSequence_(offerSequence), udpPort_(udpPort),
          datagramByteLimit_(datagramByteLimit) {}

    SessionID sessionID_;
    MotionLaneSequence offerSequence_;
    std::uint16_t udpPort_;
    std::uint16_t datagramByteLimit_;
};

// The satellite's proof that the lane of an offer works: the credit and probe it saw.
struct MotionLaneReady {
    SessionID sessionID;
    MotionLaneSequence offerSequence;
    MotionLaneSequence creditSequence;
    MotionLaneSequence probeSequence;

    bool operator==(const MotionLaneReady&) const = default;
};

enum class MotionLaneHealthStatus : std::uint8_t { preparing = 1, ready = 2, degraded = 3, closed = 4 };

inline constexpr std::array<MotionLaneHealthStatus, 4> allMotionLaneHealthStatuses{
    MotionLaneHealthStatus::preparing, MotionLaneHealthStatus::ready, MotionLaneHealthStatus::degraded,
    MotionLaneHealthStatus::closed,
};

template <>
std::optional<MotionLaneHealthStatus> enumFromRaw<MotionLaneHealthStatus>(std::uint8_t raw);

// The satellite's report on the lane of one offer.
class MotionLaneHealth {
public:
    // invalidMotionHealth when the status is ready without both a credit and a probe sequence.
    static std::expected<MotionLaneHealth, ControlProtocolError> make(
        SessionID sessionID, MotionLaneSequence offerSequence, MotionLaneSequence healthSequence,
        MotionLaneHealthStatus status, std::optional<MotionLaneSequence> creditSequence,
        std::optional<MotionLaneSequence> probeSequence);

    const SessionID& sessionID() const { return sessionID_; }
    MotionLaneSequence offerSequence() const { return offerSequence_; }
    MotionLaneSequence healthSequence() const { return healthSequence_; }
    MotionLaneHealthStatus status() const { return status_; }
    const std::optional<MotionLaneSequence>& creditSequence() const { return creditSequence_; }
    const std::optional<MotionLaneSequence>& probeSequence() const { return probeSequence_; }

    bool operator==(const MotionLaneHealth&) const = default;

private:
    MotionLaneHealth(SessionID sessionID, MotionLaneSequence offerSequence, MotionLaneSequence healthSequence,
                     MotionLaneHealthStatus status, std::optional<MotionLaneSequence> creditSequence,
                     std::optional<MotionLaneSequence> probeSequence)
        : sessionID_(sessionID), offerSequence_(offerSequence), healthSequence_(healthSequence), status_(status),
          creditSequence_(creditSequence), probeSequence_(probeSequence) {}

    SessionID sessionID_;
    MotionLaneSequence offerSequence_;
    MotionLaneSequence healthSequence_;
    MotionLaneHealthStatus status_;
    std::optional<MotionLaneSequence> creditSequence_;
    std::optional<MotionLaneSequence> probeSequence_;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::MotionLaneSequence> {
    std::size_t operator()(const veltrin::MotionLaneSequence& s) const noexcept {
        return std::hash<std::uint64_t>{}(s.rawValue());
    }
};
template <>
struct std::hash<veltrin::MotionLaneOffer> {
    std::size_t operator()(const veltrin::MotionLaneOffer& v) const noexcept {
        return veltrin::hashValues(v.sessionID(), v.offerSequence(), v.udpPort(), v.datagramByteLimit());
    }
};
template <>
struct std::hash<veltrin::MotionLaneReady> {
    std::size_t operator()(const veltrin::MotionLaneReady& v) const noexcept {
        return veltrin::hashValues(v.sessionID, v.offerSequence, v.creditSequence, v.probeSequence);
    }
};
template <>
struct std::hash<veltrin::MotionLaneHealth> {
    std::size_t operator()(const veltrin::MotionLaneHealth& v) const noexcept {
        return veltrin::hashValues(v.sessionID(), v.offerSequence(), v.healthSequence(), v.status(),
                                   v.creditSequence(), v.probeSequence());
    }
};
