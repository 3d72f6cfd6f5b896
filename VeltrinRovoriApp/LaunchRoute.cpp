#include "VeltrinRovoriApp/LaunchRoute.hpp"

namespace veltrin {

std::optional<LaunchRoute> LaunchRoute::parse(std::span<const std::string> arguments) {
    if (arguments.empty()) return gui(false);
    const std::string& first = arguments[0];
    if (first == "run") return gui(false);
    if (first == "setup") return gui(true);
    if (first == "camera-test") {
        return cameraTest(arguments.size() > 1 ? std::optional<std::string>(arguments[1]) : std::nullopt);
    }
    if (first == "cameras") return cameras();
    if (first == "metrics") return metrics();
    return std::nullopt;
}

std::string_view LaunchRoute::description() const {
    switch (kind) {
        case Case::gui: return "gui";
        case Case::cameraTest: return "cameraTest";
        case Case::cameras: return "cameras";
        case Case::metrics: return "metrics";
    }
    return "gui";
}

}  // namespace veltrin
