// The desktop services linked in (see PlatformServices.hpp): the table the tests use, and
// the services module's own.

#include <memory>
#include <utility>

#include "Platform/Avahi/LiveServiceAdvertiser.hpp"
#include "Platform/Avahi/LiveServiceBrowser.hpp"
#include "Platform/SecretService/LiveSecretService.hpp"
#include "Platform/Sound/SystemDecisionSoundPlayer.hpp"
#include "Platform/Systemd/LiveScreenLockMonitor.hpp"
#include "Platform/RealtimeKit/RealtimeKitThreadPriority.hpp"
#include "Platform/Systemd/SerialQueueHelperRegistrationTimeoutScheduler.hpp"
#include "Platform/Systemd/SystemdHelperRegistrationBackend.hpp"
#include "Programs/VeltrinRovoriApp/PlatformServices.hpp"

namespace veltrin {

namespace {

constexpr PlatformServices linked{
    .secretService = []() -> std::shared_ptr<GenericPasswordStore> { return std::make_shared<LiveSecretService>(); },
    .decisionSoundPlayer = []() -> std::shared_ptr<DecisionSoundPlaying> {
        return std::make_shared<SystemDecisionSoundPlayer>();
    },
    .serviceAdvertiser = []() -> std::unique_ptr<ServiceAdvertising> {
        return std::make_unique<LiveServiceAdvertiser>();
    },
    .dnsSdBrowser = makeLiveDnsSdBrowser,
    .helperRegistrationBackend =
        [](std::optional<SystemdHelperRegistrationBackend::UserUnit> userUnit,
           SystemdHelperRegistrationBackend::HelperServes helperServes) {
            return std::make_shared<SystemdHelperRegistrationBackend>(std::nullopt, std::move(userUnit),
                                                                      std::move(helperServes));
        },
    .defaultUserUnitFolder = SystemdHelperRegistrationBackend::defaultUserUnitFolder,
    .helperRegistrationTimeoutScheduler = []() -> std::shared_ptr<HelperRegistrationTimeoutScheduling> {
        return std::make_shared<SerialQueueHelperRegistrationTimeoutScheduler>();
    },
    .screenLockMonitor = [](MainExecutor& mainExecutor,
                            std::shared_ptr<KeyboardGrabProbe> lockerGrabProbe) -> std::shared_ptr<ScreenLockMonitor> {
        return std::make_shared<LiveScreenLockMonitor>(mainExecutor, LiveScreenLockMonitor::Diagnostics{},
                                                       std::move(lockerGrabProbe));
    },
    .threadPriority = []() -> std::shared_ptr<ThreadPriorityRaising> {
        return std::make_shared<RealtimeKitThreadPriority>();
    },
};

}  // namespace

std::expected<const PlatformServices*, ProgramModuleError> loadPlatformServices() { return &linked; }

const PlatformServices& platformServices() { return linked; }

}  // namespace veltrin
