#pragma once

#include <memory>

#include "VeltrinRovoriApp/PairingInvitationImporting.hpp"
#include "VeltrinRovoriApp/RuntimeDraftOperating.hpp"

namespace veltrin {

// The document intake's import: the runtime's import of the document bytes, forwarded.
class RuntimePairingInvitationImporter final : public PairingInvitationImporting {
public:
    explicit RuntimePairingInvitationImporter(std::shared_ptr<RuntimeDraftOperating> runtime);

    asio::awaitable<std::expected<void, AppError>> importPairingInvitation(Bytes data) override;

private:
    std::shared_ptr<RuntimeDraftOperating> runtime_;
};

}  // namespace veltrin
