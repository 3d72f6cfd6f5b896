#include "Programs/VeltrinRovoriApp/CameraModule.hpp"

#include "Programs/VeltrinRovoriApp/ProgramModule.hpp"

namespace veltrin {

std::expected<const CameraModuleFunctions*, ProgramModuleError> loadCameraModule() {
    return programModuleOnce<CameraModuleFunctions>("libVeltrinRovoriCamera.so", cameraModuleEntrySymbol);
}

}  // namespace veltrin
