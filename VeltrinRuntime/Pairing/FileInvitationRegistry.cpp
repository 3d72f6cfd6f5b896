#include "VeltrinRuntime/Pairing/FileInvitationRegistry.hpp"

#include <algorithm>

namespace veltrin {

namespace rules = invitation_registry_rules;

namespace {

// IDs are unique here (a load refuses repeats; every change keeps one record per ID).
void sortByLowercaseID(std::vector<InvitationRegistryRecord>& records) {
    std::ranges::sort(records, {}, [](const auto& record) { return formatUuid(record.invitationID); });
}

}  // namespace

std::expected<std::vector<InvitationRegistryRecord>, InvitationRegistryError> FileInvitationRegistry::decode(
    std::string_view bytes) {
    const auto value = json::parse(bytes);
    if (!value || !value->is_object()) return std::unexpected(InvitationRegistryError::corrupted);
    const json::Json* version = json::member(*value, "schemaVersion");
    const json::Json* list = json::member(*value, "records");
    if (!version || !list || !list->is_array()) return std::unexpected(InvitationRegistryError::corrupted);
    const auto schema = json::readInt64(*version);
    if (!schema) return std::unexpected(InvitationRegistryError::corrupted);
    std::vector<InvitationRegistryRecord> records;
    for (const auto& item : *list) {
        auto record = InvitationRegistryRecord::fromJson(item);
        if (!record) return std::unexpected(InvitationRegistryError::corrupted);
        records.push_back(std::move(*record));
    }
    if (*schema != schemaVersion) return std::unexpected(InvitationRegistryError::corrupted);
    for (auto it = records.begin(); it != records.end(); ++it) {
        const bool repeated = std::any_of(records.begin(), it, [&](const auto& earlier) {
            return earlier.invitationID == it->invitationID;
        });
        if (repeated) return std::unexpected(InvitationRegistryError::corrupted);
        if (!it->isWellFormed()) return std::unexpected(InvitationRegistryError::invalidRecord);
    }
    sortByLowercaseID(records);
    return records;
}

std::expected<json::Json, InvitationRegistryError> FileInvitationRegistry::encode(
    std::vector<InvitationRegistryRecord> records) {
    if (!std::ranges::all_of(records, [](const auto& record) { return record.isWellFormed(); })) {
        return std::unexpected(InvitationRegistryError::invalidRecord);
    }
    sortByLowercaseID(records);
    json::Json list = json::Json::array();
    for (const auto& record : records) list.push_back(record.toJson());
    return json::Json{{"records", std::move(list)}, {"schemaVersion", schemaVersion}};
}

std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> FileInvitationRegistry::load() const {
    auto bytes = store_.read();
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::vector<InvitationRegistryRecord>();
    auto records = decode(**bytes);
    if (!records) return std::unexpected(records.error());
    return std::move(*records);
}

std::expected<void, ConfigurationError> FileInvitationRegistry::save(std::vector<InvitationRegistryRecord> records) const {
    auto value = encode(std::move(records));
    if (!value) return std::unexpected(value.error());
    return store_.write(*value);
}

std::expected<std::optional<InvitationRegistryRecord>, ConfigurationError> FileInvitationRegistry::recordFor(
    const UuidBytes& invitationID) {
    std::lock_guard guard(lock_);
    auto records = load();
    if (!records) return std::unexpected(records.error());
    auto found = rules::find(*records, invitationID);
    if (found == records->end()) return std::optional<InvitationRegistryRecord>();
    return std::optional<InvitationRegistryRecord>(std::move(*found));
}

std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> FileInvitationRegistry::allRecords() {
    std::lock_guard guard(lock_);
    return load();
}

std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> FileInvitationRegistry::installPending(
    const UuidBytes& invitationID, const PendingInvitationRecord& record) {
    if (!record.isWellFormed()) return std::unexpected(InvitationRegistryError::invalidRecord);
    std::lock_guard guard(lock_);
    auto records = load();
    if (!records) return std::unexpected(records.error());
    auto displaced = rules::installPending(*records, invitationID, record);
    if (!displaced) return std::unexpected(displaced.error());
    if (auto saved = save(std::move(*records)); !saved) return std::unexpected(saved.error());
    return std::move(*displaced);
}

std::expected<InvitationConsumptionResult, ConfigurationError> FileInvitationRegistry::consume(
    const UuidBytes& invitationID, const PendingInvitationRecord& expected, const ConsumedInvitationRecord& consumed) {
    if (!expected.isWellFormed() || !consumed.isWellFormed()) {
        return std::unexpected(InvitationRegistryError::invalidRecord);
    }
    std::lock_guard guard(lock_);
    auto records = load();
    if (!records) return std::unexpected(records.error());
    const auto result = rules::consume(*records, invitationID, expected, consumed);
    if (result == InvitationConsumptionResult::consumed) {
        if (auto saved = save(std::move(*records)); !saved) return std::unexpected(saved.error());
    }
    return result;
}

std::expected<bool, ConfigurationError> FileInvitationRegistry::removePending(
    const UuidBytes& invitationID, const std::optional<PendingInvitationRecord>& expected) {
    std::lock_guard guard(lock_);
    auto records = load();
    if (!records) return std::unexpected(records.error());
    if (!rules::removePending(*records, invitationID, expected)) return false;
    if (auto saved = save(std::move(*records)); !saved) return std::unexpected(saved.error());
    return true;
}

}  // namespace veltrin
