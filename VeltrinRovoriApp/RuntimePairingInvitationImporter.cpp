#include "VeltrinRovoriApp/RuntimePairingInvitationImporter.hpp"

#include <utility>

#include "VeltrinRovoriApp/AppErrorWrapping.hpp"

namespace veltrin {

RuntimePairingInvitationImporter::RuntimePairingInvitationImporter(std::shared_ptr<RuntimeDraftOperating> runtime)
    : runtime_(std::move(runtime)) {}

asio::awaitable<std::expected<void, AppError>> RuntimePairingInvitationImporter::importPairingInvitation(Bytes data) {
    const auto runtime = runtime_;
    const auto imported = co_await runtime->importPairingInvitation(std::move(data));
    if (!imported) co_return std::unexpected(appError(imported.error()));
    co_return std::expected<void, AppError>{};
}

}  // namespace veltrin
