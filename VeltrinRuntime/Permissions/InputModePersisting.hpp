#pragma once

#include <expected>
#include <functional>

#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationRequest.hpp"

namespace veltrin {

// Stores control mode once its preparation has succeeded.
class InputModePersisting {
public:
    using Completion = std::function<void(std::expected<ActiveConfig, ConfigurationError>)>;

    virtual ~InputModePersisting() = default;
    // Makes control the stored input mode for the request. `completion` is called exactly once,
    // off the caller's thread, with the configuration now stored or the error.
    virtual void persistControlMode(const InputControlPreparationRequest& expected, Completion completion) = 0;
};

}  // namespace veltrin
