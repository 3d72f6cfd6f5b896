#pragma once

namespace veltrin::VeltrinLauncher {

// The application program's entry: decides from the first command-line word between the
// windowed application and the headless commands "cameras", "camera-test" and "metrics",
// runs it and returns the process's exit status ("camera-test" never returns).
int main(int argc, char** argv);

}  // namespace veltrin::VeltrinLauncher
