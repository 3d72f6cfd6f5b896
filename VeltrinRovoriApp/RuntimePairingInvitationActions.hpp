#pragma once

#include <memory>

#include "Toolkit/Uuid.hpp"
#include "VeltrinRovoriApp/ClipboardSecretCleaner.hpp"
#include "VeltrinRovoriApp/PairingInvitationActing.hpp"
#include "VeltrinRovoriApp/PairingShareService.hpp"
#include "VeltrinRovoriApp/RuntimeDraftOperating.hpp"
#include "VeltrinRovoriApp/RuntimeUserOperating.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"

namespace veltrin {

// The wizard's pairing actions over the runtime and the pairing coordinator. Copying and
// sharing work on the invitation of the draft being onboarded or calibrated, which must be a
// host's; its text or document is built on the detached pool and goes straight to the
// clipboard cleaner or the share service: it is a secret, and appears in no error. The import
// of pasted text forwards. Holds no state of its own; main executor only.
class RuntimePairingInvitationActions final : public PairingInvitationActing {
public:
    RuntimePairingInvitationActions(std::shared_ptr<RuntimeUserOperating> runtime,
                                    std::shared_ptr<RuntimeDraftOperating> draftOperations,
                                    std::shared_ptr<PairingCoordinator> pairingCoordinator,
                                    std::shared_ptr<ClipboardSecretCleaner> clipboardCleaner,
                                    std::shared_ptr<PairingShareService> shareService);

    // `clipboardWriteFailed` when the clipboard refuses the text.
    asio::awaitable<Result> copyPendingInvitation() override;
    asio::awaitable<Result> sharePendingInvitation() override;
    asio::awaitable<Result> importManualPairingInvitation(std::string text) override;

private:
    // In this order: `invitationUnavailable` without a draft being onboarded or calibrated,
    // `roleMismatch` unless its role is host, `invitationUnavailable` unless its pairing is an
    // invitation.
    std::expected<UuidBytes, AppError> currentHostInvitationID() const;

    std::shared_ptr<RuntimeUserOperating> runtime_;
    std::shared_ptr<RuntimeDraftOperating> draftOperations_;
    std::shared_ptr<PairingCoordinator> pairingCoordinator_;
    std::shared_ptr<ClipboardSecretCleaner> clipboardCleaner_;
    std::shared_ptr<PairingShareService> shareService_;
};

}  // namespace veltrin
