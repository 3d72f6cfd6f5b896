#pragma once

#include <asio/awaitable.hpp>

#include "Toolkit/DetachedTaskPool.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationGates.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// Evaluates the four gates of control preparation for a role. Called from any thread.
class InputControlPreparationProviding {
public:
    virtual ~InputControlPreparationProviding() = default;
    virtual asio::awaitable<InputControlPreparationGates> evaluatePreparation(RuntimeRole role, bool requestAccess) = 0;
    // The same for a task that may be cancelled; a provider that waits stops waiting then.
    virtual asio::awaitable<InputControlPreparationGates> evaluatePreparationForTask(RuntimeRole role,
                                                                                     bool requestAccess,
                                                                                     TaskCancellation task) {
        (void)task;
        co_return co_await evaluatePreparation(role, requestAccess);
    }
};

}  // namespace veltrin
