#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Toolkit/BundleIdentifiers.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationBackend.hpp"

namespace veltrin {

// The helper's registration as the systemd user unit named after its bundle identifier,
// driven over D-Bus through the user manager (org.freedesktop.systemd1.Manager on the
// user's session bus), by the unit's name only: no shell, no systemctl.
// - currentStatus(): the unit file's state; "enabled" and "enabled-runtime" are enabled,
//   any other state not registered; a unit the manager does not know, or a manager that
//   cannot be reached or answers out of form, is not found.
// - registerHelper(): EnableUnitFiles, Reload, StartUnit; any error fails.
// - unregister(): StopUnit, then DisableUnitFiles, on the backend's own queue; the
//   completion runs once the stop job is removed (at once when none was queued), with
//   failure when a call failed, the job ended other than "done" or the manager went away.
// - openLoginItemsSettings() does nothing: a user unit needs no approval pane.
// Calls may come from any thread; each opens a connection of its own.
class SMAppServiceHelperRegistrationBackend final : public HelperRegistrationBackend {
public:
    static constexpr const char* userUnitName = VELTRIN_HELPER_BUNDLE_IDENTIFIER ".service";

    // `busAddress` absent: the user's session bus. A D-Bus address names another bus.
    explicit SMAppServiceHelperRegistrationBackend(std::optional<std::string> busAddress = std::nullopt);
    ~SMAppServiceHelperRegistrationBackend() override;

    SMAppServiceHelperRegistrationBackend(const SMAppServiceHelperRegistrationBackend&) = delete;
    SMAppServiceHelperRegistrationBackend& operator=(const SMAppServiceHelperRegistrationBackend&) = delete;

    HelperRegistrationStatus currentStatus() override;
    std::expected<void, HelperRegistrationBackendFailure> registerHelper() override;
    void unregister(UnregisterCompletion completion) override;
    void openLoginItemsSettings() override;

private:
    std::optional<std::string> busAddress_;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    SerialQueue queue_{VELTRIN_HELPER_BUNDLE_IDENTIFIER ".registration"};
};

}  // namespace veltrin
