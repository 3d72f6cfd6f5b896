#include "VeltrinRuntime/Configuration/InstallationIdentityStore.hpp"

#include "VeltrinRuntime/ConfigStore.hpp"

namespace veltrin {

InstallationIdentityStore::InstallationIdentityStore(const std::filesystem::path& directory,
                                                     std::function<bool()> hasActivePairingState)
    : store_{directory / fileName}, directory_(directory), hasActivePairingState_(std::move(hasActivePairingState)) {}

std::expected<InstallationIdentityStore, ConfigurationError> InstallationIdentityStore::standard(
    std::function<bool()> hasActivePairingState) {
    auto folder = ConfigStore::directory();
    if (!folder) return std::unexpected(folder.error());
    return InstallationIdentityStore(*folder, std::move(hasActivePairingState));
}

std::optional<PeerID> InstallationIdentityStore::decode(std::string_view bytes) {
    const auto value = json::parse(bytes);
    if (!value) return std::nullopt;
    const auto* text = json::member(*value, "peerID");
    if (!text || !text->is_string()) return std::nullopt;
    return PeerID::fromUuidString(text->get_ref<const std::string&>());
}

std::string InstallationIdentityStore::encode(const PeerID& identity) {
    json::Json record = json::Json::object();
    record["peerID"] = identity.value();
    // A PeerID's text is ASCII, which the writer never refuses.
    return json::writePretty(record).value_or(std::string());
}

std::optional<PeerID> InstallationIdentityStore::currentIfPresent() const {
    const auto bytes = store_.read();
    if (!bytes || !*bytes) return std::nullopt;
    return decode(**bytes);
}

std::expected<PeerID, ConfigurationError> InstallationIdentityStore::loadOrCreate() const {
    if (auto stored = currentIfPresent()) return *stored;
    if (hasActivePairingState_ && hasActivePairingState_()) {
        return std::unexpected(InstallationIdentityError::corruptedWhilePaired);
    }
    return createAndPersist();
}

std::expected<PeerID, ConfigurationError> InstallationIdentityStore::adoptForMigration() const {
    if (auto stored = currentIfPresent()) return *stored;
    return createAndPersist();
}

std::expected<PeerID, ConfigurationError> InstallationIdentityStore::createAndPersist() const {
    const PeerID identity = PeerID::random();
    json::Json record = json::Json::object();
    record["peerID"] = identity.value();
    if (auto written = store_.write(record, AtomicJSONStore::Layout::pretty); !written) {
        return std::unexpected(written.error());
    }
    return identity;
}

}  // namespace veltrin
