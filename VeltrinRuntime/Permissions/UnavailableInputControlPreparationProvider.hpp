#pragma once

#include "VeltrinRuntime/Permissions/InputControlPreparationProviding.hpp"

namespace veltrin {

// Stands in where control preparation is not wired: every gate pending.
class UnavailableInputControlPreparationProvider final : public InputControlPreparationProviding {
public:
    asio::awaitable<InputControlPreparationGates> evaluatePreparation(RuntimeRole, bool) override {
        co_return InputControlPreparationGates::allPending();
    }
};

}  // namespace veltrin
