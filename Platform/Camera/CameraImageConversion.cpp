#include "Platform/Camera/CameraImageConversion.hpp"

#include <exception>

#include <opencv2/imgcodecs.hpp>

namespace veltrin {

std::optional<CameraImage> cameraImageFromMat(const cv::Mat& mat) {
    if (mat.empty() || mat.depth() != CV_8U || (mat.channels() != 1 && mat.channels() != 3) || mat.dims != 2) {
        return std::nullopt;
    }
    CameraImage image{.width = mat.cols, .height = mat.rows, .channels = mat.channels(), .pixels = {}};
    const std::size_t rowBytes = static_cast<std::size_t>(mat.cols) * static_cast<std::size_t>(mat.channels());
    image.pixels.resize(rowBytes * static_cast<std::size_t>(mat.rows));
    for (int row = 0; row < mat.rows; ++row) {
        const auto* source = mat.ptr<std::uint8_t>(row);
        std::copy(source, source + rowBytes, image.pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes * row));
    }
    return image;
}

std::optional<CameraImage> readCameraImage(const std::filesystem::path& path) {
    try {
        const cv::Mat mat = cv::imread(path.string(), cv::IMREAD_COLOR);
        return cameraImageFromMat(mat);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace veltrin
