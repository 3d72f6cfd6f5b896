#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "VeltrinRuntime/Camera/CameraImage.hpp"

namespace veltrin::test {

// A still picture as a live camera gives it frame after frame: a person never quite still
// and a sensor's noise. Each frame is the picture shifted by one or two pixels along one axis
// or both (the edge repeated), with Gaussian noise of standard deviation 4 grey levels added
// to every channel of every pixel. Seeded, so a run is repeatable; every frame differs.
class CameraJitter {
public:
    explicit CameraJitter(std::uint64_t seed) : rng_(seed) {}

    CameraImage frameOf(const cv::Mat& picture);

private:
    cv::RNG rng_;
};

}  // namespace veltrin::test
