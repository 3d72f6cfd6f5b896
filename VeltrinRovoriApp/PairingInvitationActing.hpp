#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

#include "VeltrinRovoriApp/AppError.hpp"

namespace veltrin {

// The pairing actions of the wizard: hand the host's pending invitation on, or import a
// pasted one. Awaited on the main executor.
class PairingInvitationActing {
public:
    using Result = std::expected<void, AppError>;

    virtual ~PairingInvitationActing() = default;

    // The invitation's text to the clipboard, cleared again later.
    virtual asio::awaitable<Result> copyPendingInvitation() = 0;
    // The invitation's document saved through the share service.
    virtual asio::awaitable<Result> sharePendingInvitation() = 0;
    virtual asio::awaitable<Result> importManualPairingInvitation(std::string text) = 0;
};

}  // namespace veltrin
