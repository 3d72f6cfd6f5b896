#include "Platform/Camera/DlibFaceAnalyser.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <utility>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Platform/Camera/FaceConfidence.hpp"
#include "Platform/Camera/HeadPoseGeometry.hpp"

namespace veltrin {

namespace {

constexpr double kFollowMargin = 0.5;          // of the face's size, on every side
constexpr double kFollowedFaceWidth = 100.0;   // pixels, after scaling; the detector's window is 80
constexpr double kFullFrameWidth = 640.0;      // wider frames are scaled down to this for a full search
constexpr int kFullSearchEvery = 10;
constexpr double kAssumedFaceWidthMm = 150.0;  // for the first guess of the face's distance

cv::Mat greyOf(const CameraImage& image) {
    // The pixels are only read; cv::Mat has no const view.
    auto* data = const_cast<std::uint8_t*>(image.pixels.data());
    if (image.channels == 1) return cv::Mat(image.height, image.width, CV_8UC1, data);
    cv::Mat colour(image.height, image.width, CV_8UC3, data);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

cv::Rect clippedRegion(const FaceBox& box, double margin, int width, int height) {
    const double grow = margin * std::max(box.width, box.height);
    const int x0 = std::clamp(static_cast<int>(std::floor(box.x - grow)), 0, width);
    const int y0 = std::clamp(static_cast<int>(std::floor(box.y - grow)), 0, height);
    const int x1 = std::clamp(static_cast<int>(std::ceil(box.x + box.width + grow)), 0, width);
    const int y1 = std::clamp(static_cast<int>(std::ceil(box.y + box.height + grow)), 0, height);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

std::string_view description(FaceModelError error) {
    switch (error) {
        case FaceModelError::missingFile: return "missingFile";
        case FaceModelError::unreadableFile: return "unreadableFile";
    }
    return "unknown";
}

struct FaceLandmarkModel::Parts {
    dlib::frontal_face_detector detector;
    dlib::shape_predictor landmarks;
};

FaceLandmarkModel::FaceLandmarkModel(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
FaceLandmarkModel::~FaceLandmarkModel() = default;

std::expected<std::shared_ptr<const FaceLandmarkModel>, FaceModelError> FaceLandmarkModel::load(
    const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(FaceModelError::missingFile);
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(FaceModelError::unreadableFile);
    auto parts = std::make_unique<Parts>();
    try {
        dlib::deserialize(parts->landmarks, in);
        parts->detector = dlib::get_frontal_face_detector();
    } catch (const std::exception&) {
        return std::unexpected(FaceModelError::unreadableFile);
    }
    if (parts->landmarks.num_parts() != 68) return std::unexpected(FaceModelError::unreadableFile);
    return std::shared_ptr<const FaceLandmarkModel>(new FaceLandmarkModel(std::move(parts)));
}

// Each analyser runs its own copy of the detector: dlib's detector keeps scratch state.
struct DlibFaceAnalyser::Detector {
    dlib::frontal_face_detector detector;

    std::vector<FaceObservation> search(const cv::Mat& grey, const cv::Rect& region, double scale) {
        std::vector<FaceObservation> faces;
        if (region.width <= 0 || region.height <= 0) return faces;
        cv::Mat scaled;
        if (scale < 1.0) {
            cv::resize(grey(region), scaled, cv::Size(), scale, scale, cv::INTER_AREA);
        } else {
            scale = 1.0;
            scaled = grey(region).clone();
        }
        dlib::cv_image<unsigned char> view(scaled);
        std::vector<std::pair<double, dlib::rectangle>> found;
        detector(view, found, 0.0);
        for (const auto& [score, rect] : found) {
            faces.push_back(FaceObservation{
                .box = FaceBox{
                    .x = region.x + rect.left() / scale,
                    .y = region.y + rect.top() / scale,
                    .width = rect.width() / scale,
                    .height = rect.height() / scale,
                },
                .detectionScore = score,
            });
        }
        return faces;
    }
};

DlibFaceAnalyser::DlibFaceAnalyser(std::shared_ptr<const FaceLandmarkModel> model, DlibFaceAnalyserSettings settings)
    : model_(std::move(model)), settings_(settings), detector_(std::make_unique<Detector>()) {
    detector_->detector = model_->parts().detector;
}

DlibFaceAnalyser::~DlibFaceAnalyser() = default;

std::vector<FaceObservation> DlibFaceAnalyser::detectFaces(const CameraImage& image) {
    if (!image.isWellFormed()) {
        followed_.reset();
        return {};
    }
    try {
        const cv::Mat grey = greyOf(image);
        if (followed_ && searchesSinceFullFrame_ < kFullSearchEvery) {
            ++searchesSinceFullFrame_;
            const cv::Rect region = clippedRegion(*followed_, kFollowMargin, image.width, image.height);
            const double scale = std::min(1.0, kFollowedFaceWidth / std::max(followed_->width, 1.0));
            auto faces = detector_->search(grey, region, scale);
            if (!faces.empty()) return faces;
        }
        searchesSinceFullFrame_ = 0;
        auto faces = detector_->search(grey, cv::Rect(0, 0, image.width, image.height),
                                       std::min(1.0, kFullFrameWidth / image.width));
        if (faces.empty()) followed_.reset();
        return faces;
    } catch (const std::exception&) {
        followed_.reset();
        return {};
    }
}

std::optional<FacePose> DlibFaceAnalyser::measurePose(const CameraImage& image, const FaceObservation& face) {
    if (!image.isWellFormed() || !(face.box.width > 0) || !(face.box.height > 0)) return std::nullopt;
    try {
        const cv::Mat grey = greyOf(image);
        dlib::cv_image<unsigned char> view(grey);
        const dlib::rectangle rect(std::lround(face.box.x), std::lround(face.box.y),
                                   std::lround(face.box.x + face.box.width) - 1,
                                   std::lround(face.box.y + face.box.height) - 1);
        const dlib::full_object_detection shape = model_->parts().landmarks(view, rect);
        followed_ = face.box;

        std::vector<cv::Point3d> modelPoints;
        std::vector<cv::Point2d> imagePoints;
        for (const GenericFacePoint& point : genericFace()) {
            modelPoints.emplace_back(point.x, point.y, point.z);
            const dlib::point part = shape.part(static_cast<unsigned long>(point.landmark));
            imagePoints.emplace_back(static_cast<double>(part.x()), static_cast<double>(part.y()));
        }

        const double focal = settings_.focalLengthPerWidth * image.width;
        const double cx = image.width / 2.0;
        const double cy = image.height / 2.0;
        const cv::Matx33d camera(focal, 0, cx, 0, focal, cy, 0, 0, 1);
        // Start from a frontal face at the distance its width suggests, so the fit settles
        // on the face turned towards the camera rather than its mirror image.
        const double depth = focal * kAssumedFaceWidthMm / face.box.width;
        cv::Vec3d rvec(0, 0, 0);
        cv::Vec3d tvec((face.box.x + face.box.width / 2 - cx) * depth / focal,
                       (face.box.y + face.box.height / 2 - cy) * depth / focal, depth);
        if (!cv::solvePnP(modelPoints, imagePoints, camera, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE)) {
            return std::nullopt;
        }
        cv::Matx33d r;
        cv::Rodrigues(rvec, r);
        const std::array<double, 9> rotation{r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1), r(2, 2)};
        if (!facesCamera(rotation) || !(tvec[2] > 0)) return std::nullopt;

        std::vector<cv::Point2d> projected;
        cv::projectPoints(modelPoints, rvec, tvec, camera, cv::noArray(), projected);
        double squares = 0;
        for (std::size_t i = 0; i < projected.size(); ++i) {
            const cv::Point2d d = projected[i] - imagePoints[i];
            squares += d.dot(d);
        }
        const double rms = std::sqrt(squares / static_cast<double>(projected.size()));

        const HeadAngles angles = headAnglesFromRotation(rotation);
        if (!std::isfinite(angles.yawDeg) || !std::isfinite(angles.pitchDeg)) return std::nullopt;
        return FacePose{
            .yawDeg = angles.yawDeg,
            .pitchDeg = angles.pitchDeg,
            .confidence = faceConfidence(face.detectionScore, rms, face.box.width),
        };
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace veltrin
