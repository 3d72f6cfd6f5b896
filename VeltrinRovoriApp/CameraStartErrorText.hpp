#pragma once

#include <string>

#include "VeltrinRuntime/PoseCameraSource.hpp"

namespace veltrin {

// The sentence the person reads for a camera that did not start: its cause in Spanish where
// the cause is one the person can act on, otherwise the camera's own text.
std::string cameraStartErrorText(const CameraStartError& error);

}  // namespace veltrin
