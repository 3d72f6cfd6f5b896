#include "CameraJitter.hpp"

#include <opencv2/imgproc.hpp>

#include "Platform/Camera/CameraImageConversion.hpp"

namespace veltrin::test {

namespace {

constexpr int kLargestShift = 2;
constexpr double kNoiseSigma = 4.0;

}  // namespace

CameraImage CameraJitter::frameOf(const cv::Mat& picture) {
    int dx = 0;
    int dy = 0;
    while (dx == 0 && dy == 0) {
        dx = rng_.uniform(-kLargestShift, kLargestShift + 1);
        dy = rng_.uniform(-kLargestShift, kLargestShift + 1);
    }
    const cv::Matx23d shift(1, 0, dx, 0, 1, dy);
    cv::Mat shifted;
    cv::warpAffine(picture, shifted, shift, picture.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    cv::Mat noise(picture.size(), CV_16SC(picture.channels()));
    rng_.fill(noise, cv::RNG::NORMAL, 0, kNoiseSigma);
    cv::Mat noisy;
    cv::add(shifted, noise, noisy, cv::noArray(), picture.type());
    return *cameraImageFromMat(noisy);
}

}  // namespace veltrin::test
