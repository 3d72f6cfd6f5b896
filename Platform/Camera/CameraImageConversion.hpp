#pragma once

#include <filesystem>
#include <optional>

#include <opencv2/core/mat.hpp>

#include "VeltrinRuntime/Camera/CameraImage.hpp"

namespace veltrin {

// A copy of an 8-bit grey or blue-green-red matrix; nothing for any other kind.
std::optional<CameraImage> cameraImageFromMat(const cv::Mat& mat);

// Reads and decodes an image file (JPEG, PNG, ...) as blue-green-red; nothing when the
// file is missing or cannot be decoded.
std::optional<CameraImage> readCameraImage(const std::filesystem::path& path);

}  // namespace veltrin
