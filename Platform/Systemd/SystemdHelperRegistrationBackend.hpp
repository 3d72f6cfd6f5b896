#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Toolkit/ApplicationIdentifiers.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationBackend.hpp"
#include "VeltrinRuntime/Input/HelperSupervisionReading.hpp"

namespace veltrin {

// The helper's registration as the systemd user unit named after its bundle identifier,
// driven over D-Bus through the user manager (org.freedesktop.systemd1.Manager on the
// user's session bus), by the unit's name only: no shell, no systemctl.
// - currentStatus(): the unit file's state; "enabled" and "enabled-runtime" are enabled,
//   any other state not registered (so is an enabled unit of this user's that starts another
//   program than the helper beside the application); a reply out of form is not found. A unit
//   the manager does not know is not registered when this user's unit can be installed (the
//   helper's program exists), otherwise not found. Where no manager answers at all, a helper
//   already serving this user's socket counts as enabled (started by hand); otherwise the
//   status is that of a unit the manager does not know. helperSupervision() gives what the
//   last status read found: a manager, a helper started by hand, or neither.
// - registerHelper(): unless the unit is installed outside this user's unit folder, writes
//   this user's unit (ExecStart = the helper's program); then EnableUnitFiles, Reload,
//   StartUnit; any error fails.
// - unregister(): StopUnit, then DisableUnitFiles, on the backend's own queue; the
//   completion runs once the stop job is removed (at once when none was queued), with
//   failure when a call failed, the job ended other than "done" or the manager went away.
// - openLoginItemsSettings() does nothing: a user unit needs no approval pane.
// Calls may come from any thread; each opens a connection of its own.
class SystemdHelperRegistrationBackend final : public HelperRegistrationBackend, public HelperSupervisionReading {
public:
    static constexpr const char* userUnitName = VELTRIN_HELPER_BUNDLE_IDENTIFIER ".service";

    // Where this user's unit goes and the program it starts.
    struct UserUnit {
        std::filesystem::path folder;         // $XDG_CONFIG_HOME/systemd/user
        std::filesystem::path helperProgram;  // the helper beside the application's executable
    };
    // Whether a helper serves this user's socket and passes the peer check.
    using HelperServes = std::function<bool()>;

    // `busAddress` absent: the user's session bus. A D-Bus address names another bus. Without
    // `userUnit` only an installed unit is registered; without `helperServes` none serves.
    explicit SystemdHelperRegistrationBackend(std::optional<std::string> busAddress = std::nullopt,
                                                   std::optional<UserUnit> userUnit = std::nullopt,
                                                   HelperServes helperServes = {});
    ~SystemdHelperRegistrationBackend() override;

    SystemdHelperRegistrationBackend(const SystemdHelperRegistrationBackend&) = delete;
    SystemdHelperRegistrationBackend& operator=(const SystemdHelperRegistrationBackend&) = delete;

    HelperRegistrationStatus currentStatus() override;
    std::expected<void, HelperRegistrationBackendFailure> registerHelper() override;
    void unregister(UnregisterCompletion completion) override;
    void openLoginItemsSettings() override;

    HelperSupervision helperSupervision() const override { return supervision_.load(); }
    std::filesystem::path helperProgram() const override;
    // Whether the last status read found no manager and a helper started by hand.
    bool helperStartedByHand() const { return helperSupervision() == HelperSupervision::startedByHand; }

    // This user's unit for `helperProgram`: the packaged unit's lines with its ExecStart.
    // Nothing when the path cannot be written in a unit file (a line break, or not absolute).
    static std::optional<std::string> userUnitText(const std::filesystem::path& helperProgram);
    // $XDG_CONFIG_HOME/systemd/user, or ~/.config/systemd/user; nothing without either.
    static std::optional<std::filesystem::path> defaultUserUnitFolder();

private:
    enum class Presence : std::uint8_t { known, unknown, malformed, noManager };
    std::pair<Presence, std::string> unitFileState();
    bool installableHere() const;
    bool userUnitIsCurrent() const;

    std::optional<std::string> busAddress_;
    std::optional<UserUnit> userUnit_;
    HelperServes helperServes_;
    std::atomic<HelperSupervision> supervision_{HelperSupervision::userManager};
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    SerialQueue queue_{VELTRIN_HELPER_BUNDLE_IDENTIFIER ".registration"};
};

}  // namespace veltrin
