#pragma once

#include <expected>
#include <functional>

#include "VeltrinRuntime/Input/HelperRegistrationBackendFailure.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationStatus.hpp"

namespace veltrin {

// The platform's registration of the helper with the user's service manager.
class HelperRegistrationBackend {
public:
    using UnregisterCompletion = std::function<void(std::expected<void, HelperRegistrationBackendFailure>)>;

    virtual ~HelperRegistrationBackend() = default;
    virtual HelperRegistrationStatus currentStatus() = 0;
    virtual std::expected<void, HelperRegistrationBackendFailure> registerHelper() = 0;
    // `completion` is called once, on any thread.
    virtual void unregister(UnregisterCompletion completion) = 0;
    // Shows where the user manages the helper; a backend without such a place does nothing.
    virtual void openLoginItemsSettings() = 0;
};

}  // namespace veltrin
