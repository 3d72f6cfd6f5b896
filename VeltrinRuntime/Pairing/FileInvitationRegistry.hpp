#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "VeltrinRuntime/Configuration/AtomicJSONStore.hpp"
#include "VeltrinRuntime/Pairing/InvitationRegistry.hpp"

namespace veltrin {

// The registry in "invitations.json" ({"records": [...], "schemaVersion": 1}, records sorted
// by lower-case ID text, IDs written upper case). Every operation reads the whole file under
// the mutex and a changing one writes it back atomically before releasing it. A file that
// cannot be used fails every operation (`corrupted`, or `invalidRecord` for a malformed
// stored record) and is never repaired or removed here.
class FileInvitationRegistry final : public InvitationRegistry {
public:
    static constexpr const char* fileName = "invitations.json";
    static constexpr std::int64_t schemaVersion = 1;

    // Touches no file.
    explicit FileInvitationRegistry(const std::filesystem::path& directory) : store_{directory / fileName} {}

    std::expected<std::optional<InvitationRegistryRecord>, ConfigurationError> recordFor(const UuidBytes& invitationID) override;
    std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> allRecords() override;
    std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> installPending(
        const UuidBytes& invitationID, const PendingInvitationRecord& record) override;
    std::expected<InvitationConsumptionResult, ConfigurationError> consume(
        const UuidBytes& invitationID, const PendingInvitationRecord& expected, const ConsumedInvitationRecord& consumed) override;
    std::expected<bool, ConfigurationError> removePending(
        const UuidBytes& invitationID, const std::optional<PendingInvitationRecord>& expected) override;

    // The file's bytes as records, sorted: `corrupted` for anything undecodable, another schema
    // or a repeated ID (in any letter case); `invalidRecord` for a malformed record.
    static std::expected<std::vector<InvitationRegistryRecord>, InvitationRegistryError> decode(std::string_view bytes);
    // The file's value for these records, sorted; `invalidRecord` for a malformed one.
    static std::expected<json::Json, InvitationRegistryError> encode(std::vector<InvitationRegistryRecord> records);

private:
    std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> load() const;
    std::expected<void, ConfigurationError> save(std::vector<InvitationRegistryRecord> records) const;

    AtomicJSONStore store_;
    std::mutex lock_;
};

}  // namespace veltrin
