// The live camera test, started by the launcher (main.cpp) for "camera-test [camera]": the
// camera and the face analyser without the windowed application's libraries.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Camera/LiveCameraCaptureSystem.hpp"
#include "Platform/Camera/LiveCameraPoseSourceFactory.hpp"
#include "VeltrinRovoriApp/HeadlessCommands.hpp"
#include "VeltrinRovoriApp/LaunchRoute.hpp"

int main(int argc, char** argv) {
    using namespace veltrin;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const std::optional<LaunchRoute> route = LaunchRoute::parse(arguments);
    const std::optional<std::string> deviceID =
        route && route->kind == LaunchRoute::Case::cameraTest ? route->deviceID : std::nullopt;
    auto factory = LiveCameraPoseSourceFactory::load(LiveCameraCaptureSystem::create());
    if (!factory) {
        standardErrorWriter()("ERROR: no se pudo cargar el modelo de análisis facial: " +
                              std::string(description(factory.error())));
        return 1;
    }
    const auto parts = HeadlessCommands::CameraTestParts{
        .cameras = factory->cameras(),
        .makeSource = [factory = *factory](std::shared_ptr<MainThreadExecutor> mainThread) {
            return std::shared_ptr<PoseCameraSource>(factory.make(std::move(mainThread)));
        },
    };
    HeadlessCommands::cameraTest(deviceID, parts);
}
