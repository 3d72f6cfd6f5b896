#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/ControlProtocolError.hpp"
#include "Toolkit/Json.hpp"

namespace veltrin {

// The individual conditions of the satellite's input path. Raw values above 63 are invalid.
struct InputReadinessFlags {
    std::uint16_t rawValue = 0;

    // Stores any raw value unchecked.
    constexpr explicit InputReadinessFlags(std::uint16_t raw = 0) : rawValue(raw) {}

    static const InputReadinessFlags helperReachable;       // 1
    static const InputReadinessFlags helperSignatureValid;  // 2
    static const InputReadinessFlags accessibilityAllowed;  // 4
    static const InputReadinessFlags selfTestFresh;         // 8: last self-test passed under 300000 ms ago
    static const InputReadinessFlags peerUnlocked;          // 16
    static const InputReadinessFlags motionLaneReady;       // 32
    static const InputReadinessFlags supportedMask;         // 63

    // unknownReadinessFlags above 63.
    static std::expected<InputReadinessFlags, ControlProtocolError> validating(std::uint16_t raw);

    constexpr bool contains(InputReadinessFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr InputReadinessFlags operator|(InputReadinessFlags other) const {
        return InputReadinessFlags(rawValue | other.rawValue);
    }
    constexpr InputReadinessFlags operator&(InputReadinessFlags other) const {
        return InputReadinessFlags(rawValue & other.rawValue);
    }
    constexpr bool operator==(const InputReadinessFlags&) const = default;

    // A bare number; writing refuses a value above 63 with unknownReadinessFlags.
    std::expected<json::Json, ControlProtocolError> toJson() const;
    // Nothing unless the value is an unsigned 16-bit number of at most 63.
    static std::optional<InputReadinessFlags> fromJson(const json::Json& value);
};

inline constexpr InputReadinessFlags InputReadinessFlags::helperReachable{1};
inline constexpr InputReadinessFlags InputReadinessFlags::helperSignatureValid{2};
inline constexpr InputReadinessFlags InputReadinessFlags::accessibilityAllowed{4};
inline constexpr InputReadinessFlags InputReadinessFlags::selfTestFresh{8};
inline constexpr InputReadinessFlags InputReadinessFlags::peerUnlocked{16};
inline constexpr InputReadinessFlags InputReadinessFlags::motionLaneReady{32};
inline constexpr InputReadinessFlags InputReadinessFlags::supportedMask{63};

// The satellite's report of its input path, checked by the host before it
// opens a lease epoch. Every report obeys: known flags only; canAcquire implies
// activeHealth; activeHealth implies all six flags and a self-test younger than
// 300000 ms; canAcquire implies no active fence; an active fence belongs to the
// report's session.
class InputReadiness {
public:
    static constexpr std::uint64_t maximumSelfTestAgeMilliseconds = 300000;

    // invalidReadiness at the first broken rule (flags above 63 included).
    static std::expected<InputReadiness, ControlProtocolError> make(SessionID sessionID, ReadinessSequence sequence,
                                                                    std::uint64_t selfTestAgeMilliseconds,
                                                                    bool canAcquire, bool activeHealth,
                                                                    InputReadinessFlags flags,
                                                                    std::optional<LeaseFenceIdentity> activeFence);

    const SessionID& sessionID() const { return sessionID_; }
    ReadinessSequence sequence() const { return sequence_; }
    // The largest unsigned 64-bit value when no self-test has passed.
    std::uint64_t selfTestAgeMilliseconds() const { return selfTestAgeMilliseconds_; }
    bool canAcquire() const { return canAcquire_; }
    bool activeHealth() const { return activeHealth_; }
    InputReadinessFlags flags() const { return flags_; }
    const std::optional<LeaseFenceIdentity>& activeFence() const { return activeFence_; }

    bool operator==(const InputReadiness&) const = default;

private:
    InputReadiness(SessionID sessionID, ReadinessSequence sequence, std::uint64_t selfTestAgeMilliseconds,
                   bool canAcquire, bool activeHealth, InputReadinessFlags flags,
                   std::optional<LeaseFenceIdentity> activeFence)
        : sessionID_(sessionID), sequence_(sequence), selfTestAgeMilliseconds_(selfTestAgeMilliseconds),
          canAcquire_(canAcquire), activeHealth_(activeHealth), flags_(flags), activeFence_(std::move(activeFence)) {}

    SessionID sessionID_;
    ReadinessSequence sequence_;
    std::uint64_t selfTestAgeMilliseconds_;
    bool canAcquire_;
    bool activeHealth_;
    InputReadinessFlags flags_;
    std::optional<LeaseFenceIdentity> activeFence_;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::InputReadinessFlags> {
    std::size_t operator()(const veltrin::InputReadinessFlags& f) const noexcept {
        return std::hash<std::uint16_t>{}(f.rawValue);
    }
};

template <>
struct std::hash<veltrin::InputReadiness> {
    std::size_t operator()(const veltrin::InputReadiness& r) const noexcept;
};
