#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Pairing/InvitationRegistryRecord.hpp"

namespace veltrin {

// The durable record that each pairing invitation is used once: pending facts until the
// pairing commits, then the facts of that single use. Each operation runs as one unit under the
// implementation's own mutex and calls nothing outside the registry but its file, so callers
// may hold their own locks around it. Expiry is never judged here.
class InvitationRegistry {
public:
    virtual ~InvitationRegistry() = default;

    // The record with this ID, whatever its state, or nothing.
    virtual std::expected<std::optional<InvitationRegistryRecord>, ConfigurationError> recordFor(
        const UuidBytes& invitationID) = 0;
    virtual std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> allRecords() = 0;
    // Stores a pending record (replacing a pending one of the same ID) and removes every other
    // pending record of the same draft or host identity; returns those displaced records.
    virtual std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> installPending(
        const UuidBytes& invitationID, const PendingInvitationRecord& record) = 0;
    // Marks the pending record equal to `expected` consumed.
    virtual std::expected<InvitationConsumptionResult, ConfigurationError> consume(
        const UuidBytes& invitationID, const PendingInvitationRecord& expected, const ConsumedInvitationRecord& consumed) = 0;
    // Removes a pending record (any, or only one equal to `expected`); true when one was removed.
    virtual std::expected<bool, ConfigurationError> removePending(
        const UuidBytes& invitationID, const std::optional<PendingInvitationRecord>& expected) = 0;
};

// The steps both registries share, on a list of records.
namespace invitation_registry_rules {

// The first record of this ID in `records`, or nothing.
std::vector<InvitationRegistryRecord>::iterator find(std::vector<InvitationRegistryRecord>& records,
                                                     const UuidBytes& invitationID);

// Installs `record` (appended at the end); `alreadyConsumed` leaves `records` unchanged.
std::expected<std::vector<InvitationRegistryRecord>, InvitationRegistryError> installPending(
    std::vector<InvitationRegistryRecord>& records, const UuidBytes& invitationID, const PendingInvitationRecord& record);

// The outcome, and whether `records` changed.
InvitationConsumptionResult consume(std::vector<InvitationRegistryRecord>& records, const UuidBytes& invitationID,
                                    const PendingInvitationRecord& expected, const ConsumedInvitationRecord& consumed);

bool removePending(std::vector<InvitationRegistryRecord>& records, const UuidBytes& invitationID,
                   const std::optional<PendingInvitationRecord>& expected);

}  // namespace invitation_registry_rules

}  // namespace veltrin
