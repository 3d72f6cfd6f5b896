#include "Programs/VeltrinRovoriApp/VeltrinLauncher.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Programs/VeltrinRovoriApp/CameraModule.hpp"
#include "Programs/VeltrinRovoriApp/LiveCameraSources.hpp"
#include "Programs/VeltrinRovoriApp/ProgramModule.hpp"
#include "Programs/VeltrinRovoriApp/WindowedApplication.hpp"
#include "VeltrinRovoriApp/GUIBootOptions.hpp"
#include "VeltrinRovoriApp/HeadlessCommands.hpp"
#include "VeltrinRovoriApp/LaunchRoute.hpp"

namespace veltrin::VeltrinLauncher {

namespace {

// The camera module, or the program ends with why it could not be loaded.
const CameraModuleFunctions& cameraModule() {
    const auto module = loadCameraModule();
    if (!module) exitForMissingModule(module.error());
    return **module;
}

[[noreturn]] void runCameraTest(const std::optional<std::string>& deviceID) {
    const CameraModuleFunctions& module = cameraModule();
    auto analyser = module.loadFaceAnalysis();
    if (!analyser) {
        standardErrorWriter()("ERROR: no se pudo cargar el modelo de análisis facial: " + analyser.error());
        std::exit(1);
    }
    const LiveCameraSources sources(module.machineCameras(), std::move(*analyser));
    const auto parts = HeadlessCommands::CameraTestParts{
        .cameras = sources.cameras(),
        .makeSource = [sources](std::shared_ptr<MainThreadExecutor> mainThread) {
            return std::shared_ptr<PoseCameraSource>(sources.make(std::move(mainThread)));
        },
    };
    HeadlessCommands::cameraTest(deviceID, parts);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const std::optional<LaunchRoute> route = LaunchRoute::parse(arguments);

    const auto windowed = [&] {
        return runWindowedApplication(argc, argv, arguments, GUIBootOptions::forceOnboarding);
    };
    if (!route) {
        GUIBootOptions::forceOnboarding = false;
        return windowed();
    }
    switch (route->kind) {
        case LaunchRoute::Case::gui:
            GUIBootOptions::forceOnboarding = route->forceOnboarding;
            return windowed();
        case LaunchRoute::Case::cameraTest:
            runCameraTest(route->deviceID);
        case LaunchRoute::Case::cameras:
            HeadlessCommands::cameras(*cameraModule().machineCameras());
            return 0;
        case LaunchRoute::Case::metrics:
            return HeadlessCommands::metricsCommand();
    }
    return windowed();
}

}  // namespace veltrin::VeltrinLauncher
