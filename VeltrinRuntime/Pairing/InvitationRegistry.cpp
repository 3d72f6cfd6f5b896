#include "VeltrinRuntime/Pairing/InvitationRegistry.hpp"

#include <algorithm>

namespace veltrin::invitation_registry_rules {

std::vector<InvitationRegistryRecord>::iterator find(std::vector<InvitationRegistryRecord>& records,
                                                     const UuidBytes& invitationID) {
    return std::ranges::find_if(records, [&](const auto& record) { return record.invitationID == invitationID; });
}

std::expected<std::vector<InvitationRegistryRecord>, InvitationRegistryError> installPending(
    std::vector<InvitationRegistryRecord>& records, const UuidBytes& invitationID, const PendingInvitationRecord& record) {
    if (auto existing = find(records, invitationID); existing != records.end() && existing->consumed()) {
        return std::unexpected(InvitationRegistryError::alreadyConsumed);
    }
    std::vector<InvitationRegistryRecord> displaced;
    std::vector<InvitationRegistryRecord> kept;
    for (auto& stored : records) {
        if (stored.invitationID == invitationID) continue;
        const auto* pending = stored.pending();
        if (pending && (pending->draftID == record.draftID || pending->hostPeerID == record.hostPeerID)) {
            displaced.push_back(std::move(stored));
        } else {
            kept.push_back(std::move(stored));
        }
    }
    kept.push_back(InvitationRegistryRecord{invitationID, record});
    records = std::move(kept);
    return displaced;
}

InvitationConsumptionResult consume(std::vector<InvitationRegistryRecord>& records, const UuidBytes& invitationID,
                                    const PendingInvitationRecord& expected, const ConsumedInvitationRecord& consumed) {
    auto stored = find(records, invitationID);
    if (stored == records.end()) return InvitationConsumptionResult::missing;
    if (const auto* done = stored->consumed()) {
        return *done == consumed ? InvitationConsumptionResult::alreadyConsumed : InvitationConsumptionResult::conflict;
    }
    if (*stored->pending() != expected) return InvitationConsumptionResult::conflict;
    stored->state = consumed;
    return InvitationConsumptionResult::consumed;
}

bool removePending(std::vector<InvitationRegistryRecord>& records, const UuidBytes& invitationID,
                   const std::optional<PendingInvitationRecord>& expected) {
    auto stored = find(records, invitationID);
    if (stored == records.end() || !stored->pending()) return false;
    if (expected && *stored->pending() != *expected) return false;
    records.erase(stored);
    return true;
}

}  // namespace veltrin::invitation_registry_rules
