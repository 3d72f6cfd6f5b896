#include "VeltrinRovoriApp/PairingDocumentHandler.hpp"

#include <algorithm>
#include <cctype>

#include "Toolkit/Uuid.hpp"

namespace veltrin {

std::string_view description(PairingDocumentHandlerError error) {
    switch (error) {
        case PairingDocumentHandlerError::invalidSourceURL: return "invalidSourceURL";
        case PairingDocumentHandlerError::onlySatelliteMayImport: return "onlySatelliteMayImport";
        case PairingDocumentHandlerError::noPendingDocument: return "noPendingDocument";
        case PairingDocumentHandlerError::documentAlreadyProcessing: return "documentAlreadyProcessing";
        case PairingDocumentHandlerError::payloadTooLarge: return "payloadTooLarge";
    }
    return "unknown";
}

namespace {

bool isInvitationDocument(const PairingDocumentURL& url) {
    if (!url.isFileURL()) return false;
    auto extension = url.pathExtension();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "vtinvite";
}

}  // namespace

PairingDocumentHandler::PairingDocumentHandler(std::shared_ptr<PairingInvitationImporting> importer,
                                               std::shared_ptr<PairingDocumentFileAccess> fileAccess)
    : importer_(std::move(importer)), fileAccess_(std::move(fileAccess)) {}

auto PairingDocumentHandler::receive(PairingDocumentURL url, std::optional<RuntimeRole> localRole)
    -> asio::awaitable<Result> {
    // The kind of document is checked before anything about the role.
    if (!isInvitationDocument(url)) co_return std::unexpected(AppError(PairingDocumentHandlerError::invalidSourceURL));
    if (!localRole) {
        pendingSourceURL_ = url;  // an earlier parked document is forgotten, untouched
        co_return PairingDocumentHandlingResult{PairingDocumentHandlingResult::AwaitingRole{std::move(url)}};
    }
    pendingSourceURL_.reset();
    co_return co_await process(std::move(url), *localRole);
}

auto PairingDocumentHandler::resolvePending(RuntimeRole localRole) -> asio::awaitable<Result> {
    if (!pendingSourceURL_) co_return std::unexpected(AppError(PairingDocumentHandlerError::noPendingDocument));
    auto url = std::move(*pendingSourceURL_);
    pendingSourceURL_.reset();
    co_return co_await process(std::move(url), localRole);
}

auto PairingDocumentHandler::process(PairingDocumentURL url, RuntimeRole role) -> asio::awaitable<Result> {
    if (role != RuntimeRole::satellite) co_return std::unexpected(AppError(PairingDocumentHandlerError::onlySatelliteMayImport));
    if (processingID_) co_return std::unexpected(AppError(PairingDocumentHandlerError::documentAlreadyProcessing));
    const std::string token = makeLowercaseUuid();
    processingID_ = token;
    // Only this operation's token is cleared: on every exit, also an exception.
    struct ClearToken {
        std::optional<std::string>& processingID;
        const std::string& token;
        ~ClearToken() {
            if (processingID == token) processingID.reset();
        }
    } clearToken{processingID_, token};

    auto bytes = co_await fileAccess_->read(url.path, maximumDocumentByteCount);
    if (!bytes) co_return std::unexpected(AppError(bytes.error()));
    if (bytes->size() > maximumDocumentByteCount) {
        co_return std::unexpected(AppError(PairingDocumentHandlerError::payloadTooLarge));
    }
    auto imported = co_await importer_->importPairingInvitation(std::move(*bytes));
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    co_await fileAccess_->removeBestEffort(url.path);
    co_return PairingDocumentHandlingResult{PairingDocumentHandlingResult::Imported{}};
}

}  // namespace veltrin
