// Camera frames come from whatever device is plugged in: a frame of any kind, size or content,
// decoded into an image and handed to the face analyser over a few frames in a row, gives
// faces with finite boxes inside the frame and for each a finite pose or none; an image whose
// fields disagree gives nothing. The landmark model (about 100 MB) is loaded once.
//
// The input: a kind byte, width and height bytes (frames stay small to keep each run fast),
// a byte of frame count and layout, then the pixels, repeated to fill the frame.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <opencv2/core.hpp>

#include "Platform/Camera/CameraImageConversion.hpp"
#include "Platform/Camera/DlibFaceAnalyser.hpp"
#include "VeltrinRuntime/Camera/CameraImage.hpp"

using namespace veltrin;

namespace {

std::shared_ptr<const FaceLandmarkModel> model;

// The kinds of matrix a capture back end can hand over, the two usable ones first.
constexpr int kinds[] = {CV_8UC3, CV_8UC1, CV_8UC2, CV_8UC4, CV_16UC1, CV_16UC3, CV_32FC1, CV_8SC3};

bool finite(const FaceBox& box) {
    return std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.width) && std::isfinite(box.height);
}

void analyse(DlibFaceAnalyser& analyser, const CameraImage& image) {
    for (const auto& face : analyser.detectFaces(image)) {
        if (!image.isWellFormed() || !finite(face.box) || !(face.box.width > 0) || !(face.box.height > 0) ||
            !std::isfinite(face.detectionScore))
            std::abort();
        // What the cascades see over it, as over a profile find on either side, leaning.
        const ProfileEvidence evidence = analyser.profileEvidence(image, face.box, face.box.x > 0 ? 1 : -1, 15);
        if (evidence.profileWindows < 0 || evidence.frontalWindows < 0) std::abort();
        const auto pose = analyser.measurePose(image, face);
        if (pose && (!std::isfinite(pose->yawDeg) || !std::isfinite(pose->pitchDeg) || !(pose->confidence >= 0) ||
                     !(pose->confidence <= 1)))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto loaded = FaceLandmarkModel::load();
    if (!loaded) {
        std::fprintf(stderr, "the face landmark model is missing: %s\n", description(loaded.error()).data());
        std::abort();
    }
    model = std::move(*loaded);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const int kind = kinds[data[0] % std::size(kinds)];
    const int width = data[1] % 161;  // 0 gives an empty frame
    const int height = data[2] % 121;
    const int frames = 1 + (data[3] & 1);
    const bool window = (data[3] & 2) && width > 0 && height > 0;  // a window into a larger frame: rows not packed
    const bool disagreeing = data[3] & 4;  // an image whose fields need not match its pixels
    const std::uint8_t* pixels = data + 4;
    const std::size_t pixelCount = size - 4;

    DlibFaceAnalyser analyser(model);
    if (disagreeing) {
        CameraImage image{.width = width - 8, .height = height - 8, .channels = data[0] % 5,
                          .pixels = std::vector<std::uint8_t>(pixels, pixels + pixelCount)};
        for (int i = 0; i < frames; ++i) analyse(analyser, image);
        return 0;
    }

    cv::Mat frame(height + (window ? 3 : 0), width + (window ? 5 : 0), kind);
    if (!frame.empty()) {
        auto* out = frame.data;
        const std::size_t total = frame.total() * frame.elemSize();
        for (std::size_t i = 0; i < total; ++i) out[i] = pixelCount ? pixels[i % pixelCount] : 0;
        // Float pixels made of arbitrary bytes may be NaN or infinite, as a broken decoder's could.
    }
    const cv::Mat shown = window ? frame(cv::Rect(2, 1, width, height)) : frame;
    const auto image = cameraImageFromMat(shown);
    if (!image) return 0;
    if (!image->isWellFormed() || image->width != width || image->height != height) std::abort();
    for (int i = 0; i < frames; ++i) analyse(analyser, *image);
    return 0;
}
