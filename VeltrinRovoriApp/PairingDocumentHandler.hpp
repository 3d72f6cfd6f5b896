#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VeltrinRovoriApp/AppError.hpp"
#include "VeltrinRovoriApp/PairingDocumentFileAccess.hpp"
#include "VeltrinRovoriApp/PairingDocumentURL.hpp"
#include "VeltrinRovoriApp/PairingInvitationImporting.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

enum class PairingDocumentHandlerError {
    invalidSourceURL,
    onlySatelliteMayImport,
    noPendingDocument,
    documentAlreadyProcessing,
    payloadTooLarge,
};

std::string_view description(PairingDocumentHandlerError error);

// What became of a document: parked until the role is chosen, or imported.
struct PairingDocumentHandlingResult {
    struct AwaitingRole {
        PairingDocumentURL url;
        bool operator==(const AwaitingRole&) const = default;
    };
    struct Imported {
        bool operator==(const Imported&) const = default;
    };
    std::variant<AwaitingRole, Imported> value;
    bool operator==(const PairingDocumentHandlingResult&) const = default;
};

// The gate every pairing-invitation document passes on the satellite: only ".vtinvite"
// file URLs, parked until the role is known, one import at a time, at most 4096 bytes read
// (plus one to see a larger file), deleted only after a successful import. Every call runs
// on the main executor; failures are a PairingDocumentHandlerError, the reader's
// FileSystemError or the importer's error, passed on unchanged.
class PairingDocumentHandler {
public:
    static constexpr std::size_t maximumDocumentByteCount = 4096;
    using Result = std::expected<PairingDocumentHandlingResult, AppError>;

    PairingDocumentHandler(std::shared_ptr<PairingInvitationImporting> importer,
                           std::shared_ptr<PairingDocumentFileAccess> fileAccess);

    asio::awaitable<Result> receive(PairingDocumentURL url, std::optional<RuntimeRole> localRole);
    asio::awaitable<Result> resolvePending(RuntimeRole localRole);

    const std::optional<PairingDocumentURL>& pendingSourceURL() const { return pendingSourceURL_; }
    bool isProcessing() const { return processingID_.has_value(); }

private:
    asio::awaitable<Result> process(PairingDocumentURL url, RuntimeRole role);

    std::shared_ptr<PairingInvitationImporting> importer_;
    std::shared_ptr<PairingDocumentFileAccess> fileAccess_;
    std::optional<PairingDocumentURL> pendingSourceURL_;
    std::optional<std::string> processingID_;
};

}  // namespace veltrin
