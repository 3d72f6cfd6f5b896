#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "PeerLink/PeerID.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/InMemoryCredentialRepository.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

// Stores and drafts for the configuration coordinator's tests.
namespace veltrin::configuration_test {

// "config.json" in a folder, counting the writes that reached it.
class CountingConfigRepository final : public ConfigRepository {
public:
    explicit CountingConfigRepository(const std::filesystem::path& folder) : file_(folder) {}
    std::expected<std::optional<ActiveConfig>, ConfigurationError> loadActive() const override { return file_.loadActive(); }
    std::expected<void, ConfigurationError> writeActive(const ActiveConfig& config) const override {
        ++writes;
        return file_.writeActive(config);
    }
    std::expected<void, ConfigurationError> deleteActive() const override { return file_.deleteActive(); }
    bool hasConfigArtifact() const override { return file_.hasConfigArtifact(); }
    mutable std::atomic<int> writes{0};

private:
    FileConfigRepository file_;
};

// Keys in memory, whose listing or loading can be made to fail (as a locked keyring answers).
class ListingCredentialRepository final : public CredentialRepository {
public:
    std::expected<void, SecretRepositoryError> save(ByteView key, const CredentialID& id) override { return keys_.save(key, id); }
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const CredentialID& id) override {
        if (loadFails) return std::unexpected(SecretRepositoryError::unexpectedStatus(2, "locked"));
        return keys_.load(id);
    }
    std::expected<void, SecretRepositoryError> remove(const CredentialID& id) override { return keys_.remove(id); }
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> allCredentialIDs() override {
        if (listingFails) return std::unexpected(SecretRepositoryError::unexpectedStatus(-1, "listing refused"));
        return keys_.allCredentialIDs();
    }
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> ownedCredentialIDs() override {
        return allCredentialIDs();
    }
    std::atomic<bool> listingFails{false};
    std::atomic<bool> loadFails{false};

private:
    InMemoryCredentialRepository keys_;
};

// Keys as files of a folder, each replaced whole by a rename, so that they outlive a process.
class FolderCredentialRepository final : public CredentialRepository {
public:
    explicit FolderCredentialRepository(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
    }
    std::expected<void, SecretRepositoryError> save(ByteView key, const CredentialID& id) override {
        const auto temporary = folder_ / (id.value() + ".tmp");
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
        }
        std::filesystem::rename(temporary, folder_ / id.value());
        return {};
    }
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const CredentialID& id) override {
        std::ifstream in(folder_ / id.value(), std::ios::binary);
        if (!in) return std::nullopt;
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return SecretBytes(std::move(bytes));
    }
    std::expected<void, SecretRepositoryError> remove(const CredentialID& id) override {
        std::error_code ignored;
        std::filesystem::remove(folder_ / id.value(), ignored);
        return {};
    }
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> allCredentialIDs() override {
        std::unordered_set<CredentialID> ids;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (auto id = CredentialID::fromUuidString(entry.path().filename().string())) ids.insert(*id);
        }
        return ids;
    }
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> ownedCredentialIDs() override {
        return allCredentialIDs();
    }

private:
    std::filesystem::path folder_;
};

inline CredentialID credentialC() { return *CredentialID::fromUuidString("c0000000-0000-4000-8000-00000000000c"); }
inline UuidBytes invitationA() { return *parseUuid("e0000000-0000-4000-8000-00000000000a"); }

// A committed satellite configuration: expects peer A, uses credential A.
inline ActiveConfig oldActive() {
    ActiveConfig config;
    config.role = RuntimeRole::satellite;
    config.expectedPeerID = peerA();
    config.peerHost = "host-a.local";
    config.cameraID = "camera-old";
    config.calibration = calibrationA();
    config.credentialID = credentialA();
    config.panicShortcut = PanicShortcutPreference{12, PanicShortcutModifiers{5}};
    return config;
}

// A draft that keeps the old configuration's pairing with another camera.
inline OnboardingDraft reuseActiveDraft() {
    auto draft = OnboardingDraft::reconfiguring(oldActive());
    draft.cameraID = "camera-new";
    return draft;
}

// A draft paired anew with peer B under credential B.
inline OnboardingDraft candidateDraft(std::optional<std::int64_t> authenticatedAtMs = 1000) {
    auto draft = OnboardingDraft::fresh();
    draft.draftID = draftA();
    draft.role = RuntimeRole::satellite;
    draft.selectedPeerID = peerB();
    draft.manualHost = "host-b.local";
    draft.cameraID = "camera-new";
    draft.calibration = calibrationA();
    draft.pairing = DraftPairing::candidate(invitationA(), credentialB(), peerB(), Bytes(32, 0x42), authenticatedAtMs);
    return draft;
}

}  // namespace veltrin::configuration_test
