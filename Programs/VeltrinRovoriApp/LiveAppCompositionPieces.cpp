#include "Programs/VeltrinRovoriApp/LiveAppCompositionPieces.hpp"

#include <filesystem>
#include <utility>

#include "Platform/Netlink/ReachableAddresses.hpp"
#include "Platform/X11Host/X11CalibrationScreenSource.hpp"
#include "Programs/VeltrinRovoriApp/LiveRuntimeBootstrap.hpp"
#include "Programs/VeltrinRovoriApp/LiveRuntimeDependencies.hpp"
#include "Programs/VeltrinRovoriApp/PlatformServices.hpp"
#include "VeltrinRovoriApp/QtCalibrationTargetPanelFactory.hpp"
#include "VeltrinRovoriApp/QtScreenParametersNotifier.hpp"
#include "VeltrinRuntime/ConfigStore.hpp"

namespace veltrin {

namespace {

// The X server could not be reached: no screens, so every reading fails.
class UnreachableScreenSource final : public CalibrationScreenSource {
public:
    CalibrationScreenReading readScreens() override { return {}; }
};

std::expected<std::shared_ptr<RuntimeBootstrap>, ConfigurationError> madeBootstrap(
    std::shared_ptr<GenericPasswordStore> secrets) {
    auto made = makeLiveRuntimeBootstrap(std::move(secrets));
    if (!made) return std::unexpected(std::move(made.error()));
    return std::shared_ptr<RuntimeBootstrap>(std::move(*made));
}

}  // namespace

AppCompositionPieces liveAppCompositionPieces(
    MainExecutor& mainExecutor, std::shared_ptr<const LiveCameraSources> camera,
    std::shared_ptr<GenericPasswordStore> secrets,
    std::optional<std::expected<std::shared_ptr<RuntimeBootstrap>, ConfigurationError>> bootstrap) {
    AppCompositionPieces pieces;
    pieces.mainExecutor = &mainExecutor;
    pieces.bootstrap = bootstrap ? std::move(*bootstrap) : madeBootstrap(std::move(secrets));
    // Without a home folder the journal has nowhere to go: every write fails and says so.
    const std::filesystem::path journal = ConfigStore::journalURL().value_or(std::filesystem::path());
    // The window's advice for the helper follows what keeps it running here.
    auto helper = makeLiveHelperRegistrationBackend();
    pieces.helperSupervision = helper;
    pieces.reachableAddresses = readReachableAddresses;
    pieces.makeDependencies = [&mainExecutor, camera, journal, helper](
                                  std::shared_ptr<InputModePersisting> persister,
                                  std::function<bool()> canReplaceUnreachableHelper) {
        return liveRuntimeDependencies(mainExecutor, journal, camera, makeLiveHelperRegistrationService(helper),
                                       nullptr, std::move(persister), std::move(canReplaceUnreachableHelper));
    };

    std::shared_ptr<X11CalibrationScreenSource> x11 = X11CalibrationScreenSource::open("");
    if (x11) {
        pieces.screens = x11;
    } else {
        pieces.screens = std::make_shared<UnreachableScreenSource>();
    }
    pieces.calibrationTargetPanels = std::make_shared<QtCalibrationTargetPanelFactory>(
        [x11]() -> std::optional<double> {
            if (!x11) return std::nullopt;
            return x11->rootHeight();
        },
        [x11](unsigned long window) {
            if (x11) x11->showOnAllDesktops(window);
        });
    pieces.screenParameters = std::make_shared<QtScreenParametersNotifier>();
    pieces.cameras = camera->cameras();
    pieces.decisionSoundPlayer = platformServices().decisionSoundPlayer();
    return pieces;
}

std::expected<std::shared_ptr<RuntimeBootstrap>, ConfigurationError> makeSharedLiveRuntimeBootstrap() {
    return madeBootstrap(nullptr);
}

}  // namespace veltrin
