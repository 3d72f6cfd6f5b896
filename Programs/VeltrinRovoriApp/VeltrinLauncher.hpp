#pragma once

#include <string_view>

namespace veltrin::VeltrinLauncher {

// Written on standard error while the windowed application is not part of the program.
inline constexpr std::string_view windowedApplicationMissingLine =
    "La aplicación con ventanas aún no está construida; usa \"cameras\", \"camera-test [cámara]\" o \"metrics\".";

// The application program's entry: decides from the first command-line word between the
// windowed application and the headless commands "cameras", "camera-test" and "metrics",
// runs it and returns the process's exit status ("camera-test" never returns).
int main(int argc, char** argv);

}  // namespace veltrin::VeltrinLauncher
