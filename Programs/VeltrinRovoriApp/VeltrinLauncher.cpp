#include "Programs/VeltrinRovoriApp/VeltrinLauncher.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Camera/LiveCameraCaptureSystem.hpp"
#include "Platform/Camera/LiveCameraPoseSourceFactory.hpp"
#include "Programs/VeltrinRovoriApp/WindowedApplication.hpp"
#include "VeltrinRovoriApp/GUIBootOptions.hpp"
#include "VeltrinRovoriApp/HeadlessCommands.hpp"
#include "VeltrinRovoriApp/LaunchRoute.hpp"

namespace veltrin::VeltrinLauncher {

namespace {

[[noreturn]] void runCameraTest(const std::optional<std::string>& deviceID) {
    auto factory = LiveCameraPoseSourceFactory::load(LiveCameraCaptureSystem::create());
    if (!factory) {
        standardErrorWriter()("ERROR: no se pudo cargar el modelo de análisis facial: " +
                              std::string(description(factory.error())));
        std::exit(1);
    }
    const auto parts = HeadlessCommands::CameraTestParts{
        .cameras = factory->cameras(),
        .makeSource = [factory = *factory](std::shared_ptr<MainThreadExecutor> mainThread) {
            return std::shared_ptr<PoseCameraSource>(factory.make(std::move(mainThread)));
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
            HeadlessCommands::cameras(*LiveCameraCaptureSystem::create());
            return 0;
        case LaunchRoute::Case::metrics:
            return HeadlessCommands::metricsCommand();
    }
    return windowed();
}

}  // namespace veltrin::VeltrinLauncher
