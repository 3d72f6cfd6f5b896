#include "VeltrinRuntime/Pairing/InvitationRegistryRecord.hpp"

#include "VeltrinRuntime/Configuration/ConfigurationJsonReading.hpp"

namespace veltrin {

namespace {

std::optional<std::int64_t> readTime(const json::Json& object, std::string_view key) {
    const json::Json* value = json::member(object, key);
    return value ? json::readInt64(*value) : std::nullopt;
}

template <typename Identifier>
std::optional<Identifier> readIdentifier(const json::Json& object, std::string_view key) {
    const json::Json* value = json::member(object, key);
    if (!value) return std::nullopt;
    auto identifier = Identifier::fromJson(*value);
    if (!identifier) return std::nullopt;
    return std::move(*identifier);
}

std::optional<PendingInvitationRecord> readPending(const json::Json& payload) {
    auto created = readTime(payload, "createdAtUnixMs");
    auto expires = readTime(payload, "expiresAtUnixMs");
    auto draftID = readIdentifier<DraftID>(payload, "draftID");
    auto hostPeerID = readIdentifier<PeerID>(payload, "hostPeerID");
    if (!created || !expires || !draftID || !hostPeerID) return std::nullopt;
    return PendingInvitationRecord{*created, *expires, std::move(*draftID), std::move(*hostPeerID)};
}

std::optional<ConsumedInvitationRecord> readConsumed(const json::Json& payload) {
    auto consumedAt = readTime(payload, "consumedAtUnixMs");
    auto peerID = readIdentifier<PeerID>(payload, "peerID");
    auto credentialID = readIdentifier<CredentialID>(payload, "credentialID");
    if (!consumedAt || !peerID || !credentialID) return std::nullopt;
    return ConsumedInvitationRecord{*consumedAt, std::move(*peerID), std::move(*credentialID)};
}

}  // namespace

bool InvitationRegistryRecord::isWellFormed() const {
    return std::visit([](const auto& record) { return record.isWellFormed(); }, state);
}

json::Json InvitationRegistryRecord::toJson() const {
    json::Json stateJson = json::Json::object();
    if (const auto* record = pending()) {
        stateJson["kind"] = "pending";
        stateJson["pending"] = {{"createdAtUnixMs", record->createdAtUnixMs},
                                {"expiresAtUnixMs", record->expiresAtUnixMs},
                                {"draftID", record->draftID.toJson()},
                                {"hostPeerID", record->hostPeerID.toJson()}};
    } else if (const auto* record = consumed()) {
        stateJson["kind"] = "consumed";
        stateJson["consumed"] = {{"consumedAtUnixMs", record->consumedAtUnixMs},
                                 {"peerID", record->peerID.toJson()},
                                 {"credentialID", record->credentialID.toJson()}};
    }
    return {{"invitationID", configuration_json::encodeUppercaseUuid(invitationID)}, {"state", std::move(stateJson)}};
}

std::optional<InvitationRegistryRecord> InvitationRegistryRecord::fromJson(const json::Json& value) {
    const json::Json* idText = json::member(value, "invitationID");
    const json::Json* stateJson = json::member(value, "state");
    if (!idText || !idText->is_string() || !stateJson || !stateJson->is_object()) return std::nullopt;
    auto invitationID = parseUuid(idText->get_ref<const std::string&>());
    const json::Json* kind = json::member(*stateJson, "kind");
    if (!invitationID || !kind || !kind->is_string()) return std::nullopt;
    const auto& kindText = kind->get_ref<const std::string&>();
    if (kindText != "pending" && kindText != "consumed") return std::nullopt;
    const json::Json* payload = json::member(*stateJson, kindText);
    if (!payload || !payload->is_object()) return std::nullopt;
    if (kindText == "pending") {
        auto record = readPending(*payload);
        if (!record) return std::nullopt;
        return InvitationRegistryRecord{*invitationID, std::move(*record)};
    }
    auto record = readConsumed(*payload);
    if (!record) return std::nullopt;
    return InvitationRegistryRecord{*invitationID, std::move(*record)};
}

}  // namespace veltrin
