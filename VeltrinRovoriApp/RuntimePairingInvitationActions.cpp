// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRovoriApp/RuntimePairingInvitationActions.hpp"

#include <asio/use_awaitable.hpp>

#include <utility>
#include <variant>

#include "Toolkit/DetachedTaskPool.hpp"
#include "VeltrinRovoriApp/AppErrorWrapping.hpp"
#include "VeltrinRovoriApp/PairingInvitationPresentationError.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinatorError.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationCodec.hpp"

namespace veltrin {

RuntimePairingInvitationActions::RuntimePairingInvitationActions(
    std::shared_ptr<RuntimeUserOperating> runtime, std::shared_ptr<RuntimeDraftOperating> draftOperations,
    std::shared_ptr<PairingCoordinator> pairingCoordinator, std::shared_ptr<ClipboardSecretCleaner> clipboardCleaner,
    std::shared_ptr<PairingShareService> shareService)
    : runtime_(std::move(runtime)),
      draftOperations_(std::move(draftOperations)),
      pairingCoordinator_(std::move(pairingCoordinator)),
      clipboardCleaner_(std::move(clipboardCleaner)),
      shareService_(std::move(shareService)) {}

std::expected<UuidBytes, AppError> RuntimePairingInvitationActions::currentHostInvitationID() const {
    const auto* draft = runtime_->mode().onboardingDraft();
    if (!draft) return std::unexpected(AppError(PairingCoordinatorError::invitationUnavailable));
    if (draft->role != RuntimeRole::host) return std::unexpected(AppError(PairingCoordinatorError::roleMismatch));
    const auto* invitation = draft->pairing ? std::get_if<DraftPairing::Invitation>(&draft->pairing->value) : nullptr;
    if (!invitation) return std::unexpected(AppError(PairingCoordinatorError::invitationUnavailable));
    return invitation->invitationID;
}

asio::awaitable<PairingInvitationActing::Result> RuntimePairingInvitationActions::copyPendingInvitation() {
    const auto coordinator = pairingCoordinator_;
    const auto cleaner = clipboardCleaner_;
    const auto id = currentHostInvitationID();
    if (!id) co_return std::unexpected(id.error());
    // Borrows the frame's copies: GCC 12 destroys an owning closure built for a co_await twice.
    const UuidBytes invitationID = *id;
    const auto buildText = [&coordinator, &invitationID] {
        return coordinator->manualInvitation(invitationID, RuntimeRole::host);
    };
    auto text = co_await runDetached(buildText);
    if (!text) co_return std::unexpected(appError(text.error()));
    const bool copied = cleaner->copy(*text);
    wipeInvitationText(*text);  // the clipboard holds it now; this copy carried the secret
    if (!copied) co_return std::unexpected(AppError(PairingInvitationPresentationError::clipboardWriteFailed));
    co_return Result{};
}

asio::awaitable<PairingInvitationActing::Result> RuntimePairingInvitationActions::sharePendingInvitation() {
    const auto coordinator = pairingCoordinator_;
    const auto shareService = shareService_;
    const auto id = currentHostInvitationID();
    if (!id) co_return std::unexpected(id.error());
    const UuidBytes invitationID = *id;
    const auto buildDocument = [&coordinator, &invitationID]() -> std::expected<Bytes, ConfigurationError> {
        auto encoded = coordinator->encodedInvitation(invitationID, RuntimeRole::host);
        if (!encoded) return std::unexpected(encoded.error());
        Bytes document(encoded->begin(), encoded->end());
        wipeInvitationText(*encoded);
        return document;
    };
    auto document = co_await runDetached(buildDocument);
    if (!document) co_return std::unexpected(appError(document.error()));
    const auto shared = co_await shareService->share(std::move(*document), asio::use_awaitable);
    if (!shared) co_return std::unexpected(AppError(shared.error()));
    co_return Result{};
}

asio::awaitable<PairingInvitationActing::Result> RuntimePairingInvitationActions::importManualPairingInvitation(
    std::string text) {
    const auto drafts = draftOperations_;
    const auto imported = co_await drafts->importManualPairingInvitation(std::move(text));
    if (!imported) co_return std::unexpected(appError(imported.error()));
    co_return Result{};
}

}  // namespace veltrin
