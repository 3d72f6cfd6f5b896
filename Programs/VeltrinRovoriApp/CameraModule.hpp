#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "Programs/VeltrinRovoriApp/ProgramModuleError.hpp"
#include "VeltrinRuntime/Camera/CameraCapture.hpp"
#include "VeltrinRuntime/Camera/FaceAnalysing.hpp"

namespace veltrin {

// The camera's platform side, OpenCV's capture and dlib's face analysis with the hundreds of
// shared objects they need, is a module the windowed program loads the first time it needs a
// camera, so its first window appears without them. The module resolves the runtime's
// functions it calls against the program.
struct CameraModuleFunctions {
    // The application's cameras: a recorded one where the build and the environment say so
    // (`liveCameraCaptureSystem`), otherwise the machine's.
    std::shared_ptr<CameraCaptureSystem> (*applicationCameras)();
    // The machine's cameras only, for the headless commands.
    std::shared_ptr<CameraCaptureSystem> (*machineCameras)();
    // Loads the face model (about 100 MB) once; each call of the result makes an analyser of
    // its own over it. The error says why the model could not be loaded.
    std::expected<std::function<std::shared_ptr<FaceAnalysing>()>, std::string> (*loadFaceAnalysis)();
};

// The module's one exported symbol: a function returning its table.
inline constexpr const char* cameraModuleEntrySymbol = "veltrinCameraModuleFunctions";
using CameraModuleEntry = const CameraModuleFunctions* (*)();

// Loads the module beside this program, or where it is installed, once per process; it stays
// loaded for the rest of it. The error names the file and the loader's reason.
std::expected<const CameraModuleFunctions*, ProgramModuleError> loadCameraModule();

}  // namespace veltrin
