#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Programs/VeltrinRovoriApp/ProgramModuleError.hpp"
#include "PeerLink/DnsSdBrowser.hpp"
#include "PeerLink/ServiceAdvertising.hpp"
#include "Platform/Systemd/SystemdHelperRegistrationBackend.hpp"
#include "Toolkit/MainExecutor.hpp"
#include "VeltrinRovoriApp/AppModelServices.hpp"
#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationTimeoutScheduling.hpp"
#include "VeltrinRuntime/KeyboardGrabProbe.hpp"
#include "VeltrinRuntime/ScreenLockMonitor.hpp"
#include "Toolkit/ThreadPriorityRaising.hpp"

namespace veltrin {

// The desktop services the live wiring makes its parts of: the keyring (libsecret over GIO),
// the sound theme (libcanberra), service discovery (Avahi) and the user manager, logind and
// RealtimeKit (sd-bus). Their libraries are 17 shared objects; the windowed program
// takes them from a module it loads on the composition's loader thread
// (`libVeltrinRovoriServices.so`), so its first window starts without them. Everywhere else
// (tests, benchmarks) they are linked in.
struct PlatformServices {
    std::shared_ptr<GenericPasswordStore> (*secretService)();
    std::shared_ptr<DecisionSoundPlaying> (*decisionSoundPlayer)();
    std::unique_ptr<ServiceAdvertising> (*serviceAdvertiser)();
    std::shared_ptr<DnsSdBrowser> (*dnsSdBrowser)();
    std::shared_ptr<SystemdHelperRegistrationBackend> (*helperRegistrationBackend)(
        std::optional<SystemdHelperRegistrationBackend::UserUnit> userUnit,
        SystemdHelperRegistrationBackend::HelperServes helperServes);
    std::optional<std::filesystem::path> (*defaultUserUnitFolder)();
    std::shared_ptr<HelperRegistrationTimeoutScheduling> (*helperRegistrationTimeoutScheduler)();
    // logind's and the session bus's screen-lock reports on `mainExecutor`.
    std::shared_ptr<ScreenLockMonitor> (*screenLockMonitor)(MainExecutor& mainExecutor,
                                                            std::shared_ptr<KeyboardGrabProbe> lockerGrabProbe);
    std::shared_ptr<ThreadPriorityRaising> (*threadPriority)();
};

// The services, loaded the first time (in the windowed program the module, which then stays
// for the rest of the process). The error names the module's file and the loader's reason.
std::expected<const PlatformServices*, ProgramModuleError> loadPlatformServices();

// The services once loaded; in the windowed program, a module that cannot be loaded ends the
// program with why (its composition loads them first and shows that error itself).
const PlatformServices& platformServices();

// The module's one exported symbol: a function returning its table.
inline constexpr const char* platformServicesEntrySymbol = "veltrinPlatformServices";
using PlatformServicesEntry = const PlatformServices* (*)();

}  // namespace veltrin
