#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "PeerLink/PeerID.hpp"
#include "Toolkit/Json.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/CredentialID.hpp"
#include "VeltrinRuntime/Configuration/DraftID.hpp"

namespace veltrin {

// An invitation not yet used: when it was made and stops being accepted (Unix milliseconds),
// and which draft and host identity it belongs to. Well formed when 0 <= created < expires.
struct PendingInvitationRecord {
    std::int64_t createdAtUnixMs = 0;
    std::int64_t expiresAtUnixMs = 0;
    DraftID draftID;
    PeerID hostPeerID;

    bool isWellFormed() const { return createdAtUnixMs >= 0 && createdAtUnixMs < expiresAtUnixMs; }
    bool operator==(const PendingInvitationRecord&) const = default;
};

// The single use of an invitation: when, with which peer, under which new credential.
// Well formed when the time is not negative.
struct ConsumedInvitationRecord {
    std::int64_t consumedAtUnixMs = 0;
    PeerID peerID;
    CredentialID credentialID;

    bool isWellFormed() const { return consumedAtUnixMs >= 0; }
    bool operator==(const ConsumedInvitationRecord&) const = default;
};

using InvitationRegistryState = std::variant<PendingInvitationRecord, ConsumedInvitationRecord>;

// One invitation's record. JSON: {"invitationID": upper-case UUID text, "state": {"kind":
// "pending" | "consumed", "<kind>": payload}}; identifiers inside the payload lower case.
struct InvitationRegistryRecord {
    UuidBytes invitationID{};
    InvitationRegistryState state;

    bool isWellFormed() const;
    const PendingInvitationRecord* pending() const { return std::get_if<PendingInvitationRecord>(&state); }
    const ConsumedInvitationRecord* consumed() const { return std::get_if<ConsumedInvitationRecord>(&state); }

    json::Json toJson() const;
    // Nothing for any missing key, wrong type, unknown "kind" or identifier that is no UUID.
    static std::optional<InvitationRegistryRecord> fromJson(const json::Json& value);

    bool operator==(const InvitationRegistryRecord&) const = default;
};

// What `consume` found: consumed now; consumed before by the same commit; no record; or a
// record that does not match.
enum class InvitationConsumptionResult : std::uint8_t { consumed, alreadyConsumed, missing, conflict };

constexpr std::string_view description(InvitationConsumptionResult result) {
    switch (result) {
        case InvitationConsumptionResult::consumed: return "consumed";
        case InvitationConsumptionResult::alreadyConsumed: return "alreadyConsumed";
        case InvitationConsumptionResult::missing: return "missing";
        case InvitationConsumptionResult::conflict: return "conflict";
    }
    return "conflict";
}

}  // namespace veltrin
