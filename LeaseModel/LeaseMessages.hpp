#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseOwner.hpp"
#include "LeaseModel/LeaseWireError.hpp"
#include "LeaseModel/ModelJson.hpp"
#include "LeaseModel/SessionID.hpp"
#include "Toolkit/RawEnum.hpp"

// The messages of the input-authority lease protocol. Each JSON form is an object
// keyed by the field names; every key is required on reading and other keys are
// ignored. Owner and cleanup are written as their raw numbers.
namespace veltrin {

// Outcome of releasing held input: clean = 1 (confirmed), uncertain = 2.
enum class CleanupResult : std::uint8_t { clean = 1, uncertain = 2 };
template <>
std::optional<CleanupResult> enumFromRaw<CleanupResult>(std::uint8_t raw);

// Host: opens `epoch` of `sessionID`, quoting the satellite readiness it acts on.
// JSON: {"epoch", "readinessSequence", "sessionID"}.
struct BeginEpoch {
    SessionID sessionID;
    EpochID epoch;
    ReadinessSequence readinessSequence;

    json::Json toJson() const;
    static std::expected<BeginEpoch, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const BeginEpoch&) const = default;
};

// Satellite: the epoch is open and clean; names the helper instance that posts input.
// JSON: {"epoch", "helperInstanceID", "readinessSequence", "sessionID"}.
struct EpochReady {
    SessionID sessionID;
    EpochID epoch;
    ReadinessSequence readinessSequence;
    SessionID helperInstanceID;

    json::Json toJson() const;
    static std::expected<EpochReady, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const EpochReady&) const = default;
};

// Host: offers the lease for one generation of the fence to `owner` for 750 ms.
// JSON: {"fence", "owner", "ttlMilliseconds"}.
class LeaseRenewal {
public:
    static constexpr std::uint16_t requiredTTLMilliseconds = 750;

    // invalidTTL(value) unless the time-to-live is exactly 750.
    static std::expected<LeaseRenewal, LeaseWireError> make(const LeaseFenceIdentity& fence, LeaseOwner owner,
                                                            std::uint16_t ttlMilliseconds = requiredTTLMilliseconds);

    const LeaseFenceIdentity& fence() const { return fence_; }
    LeaseOwner owner() const { return owner_; }
    std::uint16_t ttlMilliseconds() const { return requiredTTLMilliseconds; }

    json::Json toJson() const;
    static std::expected<LeaseRenewal, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const LeaseRenewal&) const = default;

private:
    LeaseRenewal(const LeaseFenceIdentity& fence, LeaseOwner owner) : fence_(fence), owner_(owner) {}
    LeaseFenceIdentity fence_;
    LeaseOwner owner_;
};

// Satellite: has staged the renewal with this fence. JSON: {"fence"}.
struct LeaseAcknowledgement {
    LeaseFenceIdentity fence;

    json::Json toJson() const;
    static std::expected<LeaseAcknowledgement, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const LeaseAcknowledgement&) const = default;
};

// Host: commits the acknowledged renewal with this fence. JSON: {"fence"}.
struct LeaseCommit {
    LeaseFenceIdentity fence;

    json::Json toJson() const;
    static std::expected<LeaseCommit, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const LeaseCommit&) const = default;
};

// Satellite: the grant with this fence is active. JSON: {"fence"}.
struct LeaseCommitted {
    LeaseFenceIdentity fence;

    json::Json toJson() const;
    static std::expected<LeaseCommitted, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const LeaseCommitted&) const = default;
};

// Host: ends the epoch (also the payload of the abort outputs). JSON: {"epoch", "sessionID"}.
struct RevokeLease {
    SessionID sessionID;
    EpochID epoch;

    json::Json toJson() const;
    static std::expected<RevokeLease, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const RevokeLease&) const = default;
};

// Satellite: the epoch is revoked, with the cleanup verdict and the highest reliable sequence of
// the epoch the helper posted (absent when it posted none, or when that is not known).
// JSON: {"cleanup", "epoch", "sessionID"} and "lastPostedSequence" when present.
struct LeaseRevoked {
    SessionID sessionID;
    EpochID epoch;
    CleanupResult cleanup;
    std::optional<ReliableSequence> lastPosted = std::nullopt;

    json::Json toJson() const;
    static std::expected<LeaseRevoked, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const LeaseRevoked&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::BeginEpoch> {
    std::size_t operator()(const veltrin::BeginEpoch& v) const noexcept;
};
template <>
struct std::hash<veltrin::EpochReady> {
    std::size_t operator()(const veltrin::EpochReady& v) const noexcept;
};
template <>
struct std::hash<veltrin::LeaseRenewal> {
    std::size_t operator()(const veltrin::LeaseRenewal& v) const noexcept;
};
template <>
struct std::hash<veltrin::LeaseAcknowledgement> {
    std::size_t operator()(const veltrin::LeaseAcknowledgement& v) const noexcept;
};
template <>
struct std::hash<veltrin::LeaseCommit> {
    std::size_t operator()(const veltrin::LeaseCommit& v) const noexcept;
};
template <>
struct std::hash<veltrin::LeaseCommitted> {
    std::size_t operator()(const veltrin::LeaseCommitted& v) const noexcept;
};
template <>
struct std::hash<veltrin::RevokeLease> {
    std::size_t operator()(const veltrin::RevokeLease& v) const noexcept;
};
template <>
struct std::hash<veltrin::LeaseRevoked> {
    std::size_t operator()(const veltrin::LeaseRevoked& v) const noexcept;
};
