#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "Toolkit/Bytes.hpp"
#include "VeltrinRovoriApp/PairingShareError.hpp"

namespace veltrin {

// Where the invitation waits, as a private file, while it is being handed on. Awaited on
// the main executor.
class PairingTemporaryExportStoring {
public:
    virtual ~PairingTemporaryExportStoring() = default;
    // The path of a new private file holding `data`, or `exportFailed`.
    virtual asio::awaitable<std::expected<std::string, PairingShareError>> createExport(Bytes data) = 0;
    // Deletes such a file; never fails.
    virtual asio::awaitable<void> removeExportBestEffort(std::string path) = 0;
    // The same, at once on the calling thread: for an owner going away with a share open.
    virtual void removeExportNow(const std::string& path) = 0;
};

// The folder "Veltrin-invitations" in the user's runtime folder, on the detached pool. The
// folder is used only when it is a real directory of this user with no group or other access
// (a new one is made 0700); each file has a fresh random name "<uuid>.vtinvite" and mode 0600.
// An export never outlives its share: each export first deletes the folder's ".vtinvite" files
// older than a share can last (a process that ended without cleaning up), and exports not yet
// removed are deleted when the process exits normally.
class SystemPairingTemporaryExportStore final : public PairingTemporaryExportStoring {
public:
    static constexpr const char* folderName = "Veltrin-invitations";
    // A share gives up after this long (`PairingShareService::timeoutMs`); older files are stale.
    static constexpr std::int64_t staleAfterMs = 600000;

    // In the runtime folder of this process's user, checked at each export.
    SystemPairingTemporaryExportStore() = default;
    // In `parentFolder` (tests).
    explicit SystemPairingTemporaryExportStore(std::filesystem::path parentFolder);

    asio::awaitable<std::expected<std::string, PairingShareError>> createExport(Bytes data) override;
    asio::awaitable<void> removeExportBestEffort(std::string path) override;
    void removeExportNow(const std::string& path) override;

    // The same export, on the calling thread.
    std::expected<std::string, PairingShareError> createExportNow(const Bytes& data) const;

private:
    std::optional<std::filesystem::path> parentFolder_;
};

}  // namespace veltrin
