#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <expected>

#include "VeltrinRovoriApp/AppError.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// Sets the role of the draft being onboarded, for the pairing actions (awaited on the main
// executor).
class PairingRoleApplying {
public:
    virtual ~PairingRoleApplying() = default;
    virtual asio::awaitable<std::expected<void, AppError>> applyPairingRole(RuntimeRole role) = 0;
};

}  // namespace veltrin
