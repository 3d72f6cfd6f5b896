#pragma once

#include <asio/awaitable.hpp>

#include "VeltrinRuntime/Permissions/InputControlPreparationGates.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// Evaluates the four gates of control preparation for a role. Called from any thread.
class InputControlPreparationProviding {
public:
    virtual ~InputControlPreparationProviding() = default;
    virtual asio::awaitable<InputControlPreparationGates> evaluatePreparation(RuntimeRole role, bool requestAccess) = 0;
};

}  // namespace veltrin
