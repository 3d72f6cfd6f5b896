// The desktop services from the windowed program's services module (see PlatformServices.hpp).

#include "Programs/VeltrinRovoriApp/PlatformServices.hpp"
#include "Programs/VeltrinRovoriApp/ProgramModule.hpp"

namespace veltrin {

std::expected<const PlatformServices*, ProgramModuleError> loadPlatformServices() {
    return programModuleOnce<PlatformServices>("libVeltrinRovoriServices.so", platformServicesEntrySymbol);
}

const PlatformServices& platformServices() {
    const auto module = loadPlatformServices();
    if (!module) exitForMissingModule(module.error());
    return **module;
}

}  // namespace veltrin
