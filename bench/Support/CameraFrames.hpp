#pragma once

// Camera frames for the face analysis benchmarks: a photograph placed on a 640x480 frame as a
// webcam would show a person at a desk.

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace veltrin::bench_support {

// The photograph `side` pixels square in the middle of a grey 640x480 frame; live: shifted by up
// to 2 pixels and with noise of 4 grey levels, drawn from rng (a camera's noise and a head never
// quite still).
inline cv::Mat photoOnCameraFrame(const cv::Mat& photo, int side, bool live, cv::RNG& rng) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat small;
    cv::resize(photo, small, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    const int dx = live ? rng.uniform(-2, 3) : 0;
    const int dy = live ? rng.uniform(-2, 3) : 0;
    const int x = std::clamp((640 - side) / 2 + dx, 0, 640 - side);
    const int y = std::clamp((480 - side) / 2 + dy, 0, 480 - side);
    small.copyTo(frame(cv::Rect(x, y, side, side)));
    if (live) {
        cv::Mat noise(frame.size(), CV_16SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, 4);
        cv::Mat sum;
        frame.convertTo(sum, CV_16SC3);
        sum += noise;
        sum.convertTo(frame, CV_8UC3);
    }
    return frame;
}

}  // namespace veltrin::bench_support
