#pragma once

#include <memory>

#include "Platform/Camera/DlibFaceAnalyser.hpp"

namespace veltrin::test {

// The landmark model, loaded once per test program (it is about 100 MB); null if the
// model is not installed.
std::shared_ptr<const FaceLandmarkModel> sharedFaceModel();

}  // namespace veltrin::test
