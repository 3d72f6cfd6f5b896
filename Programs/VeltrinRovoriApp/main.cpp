// The application program as the person starts it. With no word, "run", "setup" or any
// other first word it is the windowed application; "cameras" lists the cameras,
// "camera-test [camera]" runs a live head-pose test until Ctrl-C, "metrics" prints the
// gate report of the measurement journal.
//
// "metrics" and "cameras" run here, in a process that loads a few shared objects; the
// other routes replace this process (same process id, same words) with the program
// beside it that holds what they need: Qt, OpenCV's capture and the face analyser load
// only there.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Camera/V4L2Nodes.hpp"
#include "VeltrinRovoriApp/HeadlessCommands.hpp"
#include "VeltrinRovoriApp/LaunchRoute.hpp"

namespace {

using namespace veltrin;

constexpr std::string_view windowedProgram = "VeltrinRovoriAppWindowed";
constexpr std::string_view cameraTestProgram = "VeltrinRovoriAppCameraTest";

[[noreturn]] void replaceWith(std::string_view program, char** argv) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string path = (self.parent_path() / program).string();
    if (!error) {
        ::execv(path.c_str(), argv);
        error = std::error_code(errno, std::generic_category());
    }
    standardErrorWriter()("ERROR: no se pudo iniciar " + path + ": " + std::strerror(error.value()));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const std::optional<LaunchRoute> route = LaunchRoute::parse(arguments);
    if (route && route->kind == LaunchRoute::Case::metrics) return HeadlessCommands::metricsCommand();
    if (route && route->kind == LaunchRoute::Case::cameras) {
        std::vector<CameraDevice> cameras;
        for (V4L2Camera& camera : enumerateV4L2Cameras()) cameras.push_back(std::move(camera.device));
        HeadlessCommands::cameras(cameras);
        return 0;
    }
    if (route && route->kind == LaunchRoute::Case::cameraTest) replaceWith(cameraTestProgram, argv);
    replaceWith(windowedProgram, argv);
}
