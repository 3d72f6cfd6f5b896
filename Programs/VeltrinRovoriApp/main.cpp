// The application program. With no word, "run", "setup" or any other first word it is the
// windowed application (the words after a route word, or all of them, may name documents to
// open); "cameras" lists the cameras, "camera-test [camera]" runs a live head-pose test until
// Ctrl-C, "metrics" prints the gate report of the measurement journal.

#include "InputInjectionIPC/ExecutableIdentity.hpp"
#include "Programs/VeltrinRovoriApp/VeltrinLauncher.hpp"

// The helper accepts only a controller that carries this identity.
VELTRIN_EMBED_APP_IDENTITY();

int main(int argc, char** argv) { return veltrin::VeltrinLauncher::main(argc, argv); }
