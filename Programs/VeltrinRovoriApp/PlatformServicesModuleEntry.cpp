// The services module's entry (see PlatformServices.hpp), built into the module only, over the
// linked table.

#include "Programs/VeltrinRovoriApp/PlatformServices.hpp"

extern "C" __attribute__((visibility("default"))) const veltrin::PlatformServices* veltrinPlatformServices() {
    return &veltrin::platformServices();
}
