#include "VeltrinRuntime/Configuration/DraftPairing.hpp"

#include <array>
#include <string>
#include <utility>

#include "Toolkit/Base64.hpp"
#include "Toolkit/Try.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationJsonReading.hpp"

namespace veltrin {

namespace cj = configuration_json;

namespace {

constexpr std::array<std::string_view, 3> caseNames{"reuseActive", "invitation", "candidate"};

std::expected<Bytes, ConfigurationCodingError> decodeTranscriptHash(const json::Json& value) {
    const auto text = json::readString(value);
    if (!text) return std::unexpected(ConfigurationCodingError::typeMismatch());
    auto bytes = base64Decode(*text);
    if (!bytes) {
        return std::unexpected(ConfigurationCodingError::dataCorrupted({}, "not padded standard Base64"));
    }
    return std::move(*bytes);
}

std::expected<DraftPairing, ConfigurationCodingError> decodeCase(DraftPairing::Case which, const json::Json& payload) {
    VELTRIN_CHECK(cj::requireObject(payload));
    switch (which) {
        case DraftPairing::Case::reuseActive: {
            VELTRIN_TRY(auto peerID, cj::decodeRequired(payload, "peerID", cj::decodePeerID));
            VELTRIN_TRY(auto credentialID, cj::decodeRequired(payload, "credentialID", CredentialID::fromJson));
            return DraftPairing::reuseActive(std::move(peerID), std::move(credentialID));
        }
        case DraftPairing::Case::invitation: {
            VELTRIN_TRY(auto invitationID, cj::decodeRequired(payload, "invitationID", cj::decodeUuid));
            VELTRIN_TRY(auto hostPeerID, cj::decodeRequired(payload, "hostPeerID", cj::decodePeerID));
            return DraftPairing::invitation(invitationID, std::move(hostPeerID));
        }
        case DraftPairing::Case::candidate: {
            VELTRIN_TRY(auto invitationID, cj::decodeRequired(payload, "invitationID", cj::decodeUuid));
            VELTRIN_TRY(auto credentialID, cj::decodeRequired(payload, "credentialID", CredentialID::fromJson));
            VELTRIN_TRY(auto peerID, cj::decodeRequired(payload, "peerID", cj::decodePeerID));
            VELTRIN_TRY(auto transcriptHash, cj::decodeRequired(payload, "transcriptHash", decodeTranscriptHash));
            VELTRIN_TRY(auto authenticatedAtMs, cj::readOptional(payload, "authenticatedAtMs", json::readInt64));
            return DraftPairing::candidate(invitationID, std::move(credentialID), std::move(peerID),
                                           std::move(transcriptHash), authenticatedAtMs);
        }
    }
    return std::unexpected(ConfigurationCodingError::typeMismatch());
}

}  // namespace

DraftPairing DraftPairing::reuseActive(PeerID peerID, CredentialID credentialID) {
    return {ReuseActive{std::move(peerID), std::move(credentialID)}};
}

DraftPairing DraftPairing::invitation(const UuidBytes& invitationID, PeerID hostPeerID) {
    return {Invitation{invitationID, std::move(hostPeerID)}};
}

DraftPairing DraftPairing::candidate(const UuidBytes& invitationID, CredentialID credentialID, PeerID peerID,
                                     Bytes transcriptHash, std::optional<std::int64_t> authenticatedAtMs) {
    return {Candidate{invitationID, std::move(credentialID), std::move(peerID), std::move(transcriptHash),
                      authenticatedAtMs}};
}

std::string_view DraftPairing::description() const { return caseNames[value.index()]; }

std::optional<CredentialID> DraftPairing::referencedCredentialID() const {
    if (const auto* reuse = std::get_if<ReuseActive>(&value)) return reuse->credentialID;
    if (const auto* candidate = std::get_if<Candidate>(&value)) return candidate->credentialID;
    return std::nullopt;
}

std::optional<UuidBytes> DraftPairing::referencedInvitationID() const {
    if (const auto* pending = std::get_if<Invitation>(&value)) return pending->invitationID;
    if (const auto* candidate = std::get_if<Candidate>(&value)) return candidate->invitationID;
    return std::nullopt;
}

json::Json DraftPairing::toJson() const {
    json::Json payload = json::Json::object();
    if (const auto* reuse = std::get_if<ReuseActive>(&value)) {
        payload["peerID"] = reuse->peerID.toJson();
        payload["credentialID"] = reuse->credentialID.toJson();
    } else if (const auto* pending = std::get_if<Invitation>(&value)) {
        payload["invitationID"] = cj::encodeUppercaseUuid(pending->invitationID);
        payload["hostPeerID"] = pending->hostPeerID.toJson();
    } else if (const auto* candidate = std::get_if<Candidate>(&value)) {
        payload["invitationID"] = cj::encodeUppercaseUuid(candidate->invitationID);
        payload["credentialID"] = candidate->credentialID.toJson();
        payload["peerID"] = candidate->peerID.toJson();
        payload["transcriptHash"] = base64Encode(candidate->transcriptHash);
        if (candidate->authenticatedAtMs) payload["authenticatedAtMs"] = *candidate->authenticatedAtMs;
    }
    json::Json object = json::Json::object();
    object[std::string(description())] = std::move(payload);
    return object;
}

std::expected<DraftPairing, ConfigurationCodingError> DraftPairing::fromJson(const json::Json& value) {
    VELTRIN_CHECK(cj::requireObject(value));
    std::optional<Case> found;
    for (std::size_t index = 0; index < caseNames.size(); ++index) {
        if (!json::member(value, caseNames[index])) continue;
        if (found) return std::unexpected(ConfigurationCodingError::typeMismatch({}, std::string(wrongCaseKeyCountText)));
        found = static_cast<Case>(index);
    }
    if (!found) return std::unexpected(ConfigurationCodingError::typeMismatch({}, std::string(wrongCaseKeyCountText)));
    const std::string_view name = caseNames[static_cast<std::size_t>(*found)];
    auto pairing = decodeCase(*found, *json::member(value, name));
    if (!pairing) return std::unexpected(std::move(pairing).error().at(name));
    return pairing;
}

}  // namespace veltrin
