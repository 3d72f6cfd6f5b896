#pragma once

#include <mutex>

#include "VeltrinRuntime/Pairing/InvitationRegistry.hpp"

namespace veltrin {

// The registry's rules on a list in memory: never `corrupted`, never a file error; records
// are kept in stored order, unchecked and unsorted, and a new one is appended. `consume` only
// refuses a negative consumption time before looking (a malformed `expected` cannot match a
// stored record, so it ends in `conflict` or `missing`).
class InMemoryInvitationRegistry final : public InvitationRegistry {
public:
    explicit InMemoryInvitationRegistry(std::vector<InvitationRegistryRecord> records = {}) : records_(std::move(records)) {}

    std::expected<std::optional<InvitationRegistryRecord>, ConfigurationError> recordFor(const UuidBytes& invitationID) override;
    std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> allRecords() override;
    std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> installPending(
        const UuidBytes& invitationID, const PendingInvitationRecord& record) override;
    std::expected<InvitationConsumptionResult, ConfigurationError> consume(
        const UuidBytes& invitationID, const PendingInvitationRecord& expected, const ConsumedInvitationRecord& consumed) override;
    std::expected<bool, ConfigurationError> removePending(
        const UuidBytes& invitationID, const std::optional<PendingInvitationRecord>& expected) override;

private:
    std::mutex lock_;
    std::vector<InvitationRegistryRecord> records_;
};

}  // namespace veltrin
