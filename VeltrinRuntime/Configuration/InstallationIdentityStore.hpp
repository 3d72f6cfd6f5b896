#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "PeerLink/PeerID.hpp"
#include "VeltrinRuntime/Configuration/AtomicJSONStore.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"

namespace veltrin {

// This installation's permanent identity in "installation.json" ({"peerID": lower-case UUID},
// pretty-printed; read in either case, other keys ignored, never rewritten by a read). A
// missing or damaged file while the computer still holds pairing state is never replaced by
// `loadOrCreate()`: it fails with `corruptedWhilePaired` and leaves the file as it is. Holds no
// cached identity: every call reads the file.
class InstallationIdentityStore {
public:
    static constexpr const char* fileName = "installation.json";

    // `hasActivePairingState` may be called from any thread.
    InstallationIdentityStore(const std::filesystem::path& directory, std::function<bool()> hasActivePairingState);
    // The store of the standard configuration folder (`ConfigStore::directory()`).
    static std::expected<InstallationIdentityStore, ConfigurationError> standard(std::function<bool()> hasActivePairingState);

    // The stored identity, or a new one when none is stored and no pairing state exists;
    // `corruptedWhilePaired`, or the file system's errno of a failed write.
    std::expected<PeerID, ConfigurationError> loadOrCreate() const;
    // The stored identity or nothing; never writes, never fails.
    std::optional<PeerID> currentIfPresent() const;
    // The stored identity, or a new one stored without asking about pairing state.
    std::expected<PeerID, ConfigurationError> adoptForMigration() const;

    // The identity a file's bytes hold, in lower case, or nothing (not JSON, no "peerID" text,
    // not a UUID).
    static std::optional<PeerID> decode(std::string_view bytes);
    // The file's bytes for an identity: pretty-printed {"peerID": lower-case text}.
    static std::string encode(const PeerID& identity);

    const std::filesystem::path& fileURL() const { return store_.url; }
    const std::filesystem::path& directory() const { return directory_; }

private:
    std::expected<PeerID, ConfigurationError> createAndPersist() const;

    AtomicJSONStore store_;
    std::filesystem::path directory_;
    std::function<bool()> hasActivePairingState_;
};

}  // namespace veltrin
