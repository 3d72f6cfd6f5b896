// The windowed program: the application with its windows, started by the launcher
// (main.cpp) with the person's words unchanged. With "run", "setup", no word or any other
// first word it is the windowed application (the words after a route word, or all of
// them, may name documents to open); it also runs the headless commands when started
// directly.

#include "InputInjectionIPC/ExecutableIdentity.hpp"
#include "Programs/VeltrinRovoriApp/VeltrinLauncher.hpp"

// The helper accepts only a controller that carries this identity.
VELTRIN_EMBED_APP_IDENTITY();

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

int main(int argc, char** argv) {
    // Xlib is used from several threads; its locks cover only displays opened after this.
    XInitThreads();
    return veltrin::VeltrinLauncher::main(argc, argv);
}
