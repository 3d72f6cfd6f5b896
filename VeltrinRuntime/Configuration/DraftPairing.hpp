#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "PeerLink/PeerID.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/Json.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCodingError.hpp"
#include "VeltrinRuntime/Configuration/CredentialID.hpp"

namespace veltrin {

// How far pairing has got in an onboarding draft.
//
// JSON: an object with exactly one key, the case name, holding an object of the case's
// fields: {"reuseActive": {"peerID", "credentialID"}}, {"invitation": {"invitationID",
// "hostPeerID"}}, {"candidate": {"invitationID", "credentialID", "peerID",
// "transcriptHash", "authenticatedAtMs" (left out while absent)}}. Invitation IDs are
// written upper case and read in either case; the transcript hash is padded standard
// Base64, read at any length (a hash that is not 32 bytes makes the draft invalid, not
// unreadable). Keys other than the three case names are ignored.
class DraftPairing {
public:
    static constexpr std::string_view wrongCaseKeyCountText = "Invalid number of keys found, expected one.";

    // The draft keeps the active configuration's pairing: the same peer and credential.
    struct ReuseActive {
        PeerID peerID;
        CredentialID credentialID;
        bool operator==(const ReuseActive&) const = default;
    };
    // An invitation is pending: the one the host issued, or the one the satellite imported.
    struct Invitation {
        UuidBytes invitationID;
        PeerID hostPeerID;  // the host's installation identity
        bool operator==(const Invitation&) const = default;
    };
    // The handshake derived a new credential, stored under `credentialID`, for `peerID`.
    struct Candidate {
        UuidBytes invitationID;
        CredentialID credentialID;
        PeerID peerID;
        Bytes transcriptHash;  // 32 bytes in a valid draft
        // Unix milliseconds of the commit of the pairing; absent until then.
        std::optional<std::int64_t> authenticatedAtMs;
        bool operator==(const Candidate&) const = default;
    };

    enum class Case : std::uint8_t { reuseActive, invitation, candidate };

    std::variant<ReuseActive, Invitation, Candidate> value;

    static DraftPairing reuseActive(PeerID peerID, CredentialID credentialID);
    static DraftPairing invitation(const UuidBytes& invitationID, PeerID hostPeerID);
    static DraftPairing candidate(const UuidBytes& invitationID, CredentialID credentialID, PeerID peerID,
                                  Bytes transcriptHash, std::optional<std::int64_t> authenticatedAtMs);

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    // The credential of reuseActive and candidate; nothing for invitation.
    std::optional<CredentialID> referencedCredentialID() const;
    // The invitation of invitation and candidate; nothing for reuseActive.
    std::optional<UuidBytes> referencedInvitationID() const;

    json::Json toJson() const;
    static std::expected<DraftPairing, ConfigurationCodingError> fromJson(const json::Json& value);

    bool operator==(const DraftPairing&) const = default;
};

}  // namespace veltrin
