#include "VeltrinRuntime/Pairing/InMemoryInvitationRegistry.hpp"

namespace veltrin {

namespace rules = invitation_registry_rules;

std::expected<std::optional<InvitationRegistryRecord>, ConfigurationError> InMemoryInvitationRegistry::recordFor(
    const UuidBytes& invitationID) {
    std::lock_guard guard(lock_);
    auto found = rules::find(records_, invitationID);
    if (found == records_.end()) return std::optional<InvitationRegistryRecord>();
    return std::optional<InvitationRegistryRecord>(*found);
}

std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> InMemoryInvitationRegistry::allRecords() {
    std::lock_guard guard(lock_);
    return records_;
}

std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> InMemoryInvitationRegistry::installPending(
    const UuidBytes& invitationID, const PendingInvitationRecord& record) {
    if (!record.isWellFormed()) return std::unexpected(InvitationRegistryError::invalidRecord);
    std::lock_guard guard(lock_);
    auto displaced = rules::installPending(records_, invitationID, record);
    if (!displaced) return std::unexpected(displaced.error());
    return std::move(*displaced);
}

std::expected<InvitationConsumptionResult, ConfigurationError> InMemoryInvitationRegistry::consume(
    const UuidBytes& invitationID, const PendingInvitationRecord& expected, const ConsumedInvitationRecord& consumed) {
    if (!consumed.isWellFormed()) return std::unexpected(InvitationRegistryError::invalidRecord);
    std::lock_guard guard(lock_);
    return rules::consume(records_, invitationID, expected, consumed);
}

std::expected<bool, ConfigurationError> InMemoryInvitationRegistry::removePending(
    const UuidBytes& invitationID, const std::optional<PendingInvitationRecord>& expected) {
    std::lock_guard guard(lock_);
    return rules::removePending(records_, invitationID, expected);
}

}  // namespace veltrin
