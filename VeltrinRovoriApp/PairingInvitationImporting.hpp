#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <expected>

#include "Toolkit/Bytes.hpp"
#include "VeltrinRovoriApp/AppError.hpp"

namespace veltrin {

// The runtime's invitation import as the document intake sees it (awaited on the main
// executor). Its failure is the runtime's error, which the intake passes on unchanged.
class PairingInvitationImporting {
public:
    virtual ~PairingInvitationImporting() = default;
    virtual asio::awaitable<std::expected<void, AppError>> importPairingInvitation(Bytes data) = 0;
};

}  // namespace veltrin
