#include "VeltrinRuntime/RuntimeDependencies.hpp"

#include <utility>

#include "VeltrinRuntime/Permissions/DisabledInputModePersister.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionService.hpp"
#include "VeltrinRuntime/Permissions/LiveHelperRegistrationController.hpp"
#include "VeltrinRuntime/Permissions/LiveInjectorPermissionClient.hpp"
#include "VeltrinRuntime/Permissions/LiveInputControlPreparationProvider.hpp"
#include "VeltrinRuntime/Permissions/LiveSatelliteInputPermissionProvider.hpp"
#include "VeltrinRuntime/Permissions/UnavailableHostCaptureSuppressionProvider.hpp"
#include "VeltrinRuntime/Permissions/UnavailableInputControlPreparationProvider.hpp"
#include "VeltrinRuntime/Permissions/UnavailableSatelliteInputPermissionProvider.hpp"

namespace veltrin {

namespace {

std::shared_ptr<LiveSatelliteInputPermissionProvider> makeSatelliteProvider(
    std::shared_ptr<HelperRegistrationService> registration, std::shared_ptr<InjectorClient> client,
    std::function<bool()> canReplaceUnreachableHelper) {
    return std::make_shared<LiveSatelliteInputPermissionProvider>(
        std::make_shared<LiveHelperRegistrationController>(std::move(registration)),
        std::make_shared<LiveInjectorPermissionClient>(std::move(client)),
        &LiveSatelliteInputPermissionProvider::continuousClockMilliseconds, std::move(canReplaceUnreachableHelper));
}

}  // namespace

RuntimeInputPermissionWiring wireRuntimeInputPermissions(
    std::shared_ptr<HostPostEventAccessProviding> hostPostEvent,
    std::shared_ptr<HelperRegistrationService> registration, std::shared_ptr<InjectorClient> injectorClient,
    std::shared_ptr<InputModePersisting> persister, std::shared_ptr<HostCaptureSuppressionProbeBridge> bridge,
    std::shared_ptr<InputControlPreparationEvidenceStore> evidence,
    std::function<bool()> canReplaceUnreachableHelper) {
    RuntimeInputPermissionWiring wiring;
    if (injectorClient && persister) {
        auto satellite = makeSatelliteProvider(std::move(registration), std::move(injectorClient),
                                               std::move(canReplaceUnreachableHelper));
        auto preparation = std::make_shared<LiveInputControlPreparationProvider>(hostPostEvent, bridge, satellite,
                                                                                 std::move(evidence));
        wiring.inputPermissions = std::make_shared<InputPermissionService>(
            std::move(hostPostEvent), std::move(bridge), satellite, std::move(preparation), std::move(persister),
            true);
        wiring.preparationReadinessPublisher = std::make_shared<PreparationReadinessPublisher>(satellite);
        wiring.activeSatellitePermissionEvidence = satellite;
        wiring.controlActivationEnabled = true;
    } else if (injectorClient) {
        wiring.inputPermissions =
            liveInputPermissionService(std::move(hostPostEvent), std::move(registration), std::move(injectorClient),
                                       false, std::move(canReplaceUnreachableHelper));
    } else {
        wiring.inputPermissions = std::make_shared<InputPermissionService>(
            std::move(hostPostEvent), std::make_shared<UnavailableHostCaptureSuppressionProvider>(),
            std::make_shared<UnavailableSatelliteInputPermissionProvider>(),
            std::make_shared<UnavailableInputControlPreparationProvider>(),
            std::make_shared<DisabledInputModePersister>(), false);
    }
    return wiring;
}

std::shared_ptr<InputPermissionServicing> liveInputPermissionService(
    std::shared_ptr<HostPostEventAccessProviding> hostPostEvent,
    std::shared_ptr<HelperRegistrationService> registration, std::shared_ptr<InjectorClient> injectorClient,
    bool controlActivationEnabled, std::function<bool()> canReplaceUnreachableHelper) {
    return std::make_shared<InputPermissionService>(
        std::move(hostPostEvent), std::make_shared<UnavailableHostCaptureSuppressionProvider>(),
        makeSatelliteProvider(std::move(registration), std::move(injectorClient),
                              std::move(canReplaceUnreachableHelper)),
        std::make_shared<UnavailableInputControlPreparationProvider>(),
        std::make_shared<DisabledInputModePersister>(), controlActivationEnabled);
}

}  // namespace veltrin
