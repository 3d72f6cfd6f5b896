#include "Platform/Camera/DlibFaceAnalyser.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <fstream>
#include <numbers>
#include <string_view>
#include <utility>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "Platform/Camera/FaceConfidence.hpp"
#include "Platform/Camera/HeadPoseGeometry.hpp"

namespace veltrin {

namespace {

constexpr double kFollowMargin = 0.5;          // of the face's size, on every side
constexpr double kFollowedFaceWidth = 100.0;   // pixels, after scaling; the detector's window is 80
constexpr double kFullFrameWidth = 640.0;      // wider frames are scaled down to this for a full search
constexpr int kFullSearchEvery = 10;
// A whole frame is searched for faces from 128 pixels wide at 62.5 % of its size first,
// and only then at full size for faces from 80 to 138 pixels wide (four pyramid levels
// of 6/5, overlapping the first search a little).
constexpr double kCoarseScale = 0.625;
constexpr unsigned long kSmallFaceLevels = 4;
constexpr double kAssumedFaceWidthMm = 150.0;  // for the first guess of the face's distance
constexpr double kProfileSearchWidth = 320.0;    // frames are scaled down to this for the cascades
constexpr double kSmallestProfile = 40.0;        // pixels at that width: an 80-pixel face at 640
constexpr double kProfileFollowedWidth = 60.0;   // pixels, a followed face scaled for a profile search
constexpr int kCascadeNeighbours = 3;
constexpr double kProfileTiltDeg = 15.0;

// The profile cascades opencv-data installs; together they find more turned faces than
// either alone.
constexpr std::array<std::string_view, 2> kProfileCascades{
    "haarcascades/haarcascade_profileface.xml",
    "lbpcascades/lbpcascade_profileface.xml",
};

// The share of the smaller box that two boxes have in common.
double overlap(const FaceBox& a, const FaceBox& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (w <= 0 || h <= 0) return 0;
    return w * h / std::min(a.width * a.height, b.width * b.height);
}

constexpr double kSameFace = 0.3;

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
    std::vector<std::filesystem::path> profileCascades;  // checked to load
};

FaceLandmarkModel::FaceLandmarkModel(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
FaceLandmarkModel::~FaceLandmarkModel() = default;

std::expected<std::shared_ptr<const FaceLandmarkModel>, FaceModelError> FaceLandmarkModel::load(
    const std::filesystem::path& path, const std::filesystem::path& cascadeDirectory) {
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
    for (const std::string_view name : kProfileCascades) {
        const std::filesystem::path cascade = cascadeDirectory / name;
        if (!std::filesystem::is_regular_file(cascade, ec)) return std::unexpected(FaceModelError::missingFile);
        try {
            if (cv::CascadeClassifier(cascade.string()).empty()) return std::unexpected(FaceModelError::unreadableFile);
        } catch (const std::exception&) {
            return std::unexpected(FaceModelError::unreadableFile);
        }
        parts->profileCascades.push_back(cascade);
    }
    return std::shared_ptr<const FaceLandmarkModel>(new FaceLandmarkModel(std::move(parts)));
}

// Each analyser runs its own copy of the detectors: dlib's detector and OpenCV's
// cascades keep scratch state.
struct DlibFaceAnalyser::Detector {
    dlib::frontal_face_detector detector;
    std::vector<cv::CascadeClassifier> profileCascades;

    struct Profile {
        FaceBox box;
        int side;
    };

    // Profile faces in the region of grey, scaled by scale and turned by tiltDeg about the
    // region's centre; boxes in grey's pixels, upright.
    std::vector<Profile> searchProfiles(const cv::Mat& grey, const cv::Rect& region, double scale, double tiltDeg) {
        std::vector<Profile> found;
        if (region.width <= 0 || region.height <= 0) return found;
        scale = std::min(scale, 1.0);
        cv::Mat scaled;
        cv::resize(grey(region), scaled, cv::Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
        const cv::Point2f centre(scaled.cols / 2.0f, scaled.rows / 2.0f);
        if (tiltDeg != 0) {
            const cv::Mat turn = cv::getRotationMatrix2D(centre, tiltDeg, 1.0);
            cv::warpAffine(scaled, scaled, turn, scaled.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        }
        cv::Mat mirrored;
        cv::flip(scaled, mirrored, 1);
        const double smallest = std::min({kSmallestProfile, scaled.cols * 1.0, scaled.rows * 1.0});
        const double tilt = tiltDeg * std::numbers::pi / 180.0;
        for (const int side : {+1, -1}) {
            const cv::Mat& view = side > 0 ? scaled : mirrored;
            for (cv::CascadeClassifier& cascade : profileCascades) {
                std::vector<cv::Rect> boxes;
                cascade.detectMultiScale(view, boxes, 1.1, kCascadeNeighbours, 0, cv::Size(smallest, smallest));
                for (cv::Rect box : boxes) {
                    if (side < 0) box.x = scaled.cols - box.x - box.width;
                    // The box's centre back in the upright region; its size unchanged.
                    const double dx = box.x + box.width / 2.0 - centre.x;
                    const double dy = box.y + box.height / 2.0 - centre.y;
                    const double ux = centre.x + std::cos(tilt) * dx - std::sin(tilt) * dy;
                    const double uy = centre.y + std::sin(tilt) * dx + std::cos(tilt) * dy;
                    const Profile profile{
                        .box = FaceBox{
                            .x = region.x + (ux - box.width / 2.0) / scale,
                            .y = region.y + (uy - box.height / 2.0) / scale,
                            .width = box.width / scale,
                            .height = box.height / scale,
                        },
                        .side = side,
                    };
                    // The two cascades often find the same face: keep the first.
                    const bool seen = std::ranges::any_of(found, [&](const Profile& other) {
                        return overlap(other.box, profile.box) > kSameFace;
                    });
                    if (!seen) found.push_back(profile);
                }
            }
        }
        return found;
    }

    // The HOG detector limited to its first kSmallFaceLevels pyramid levels: faces up to
    // (6/5)^(kSmallFaceLevels - 1) times its 80-pixel window.
    dlib::frontal_face_detector smallFaceDetector;

    std::vector<FaceObservation> searchSmallFaces(const cv::Mat& grey, const cv::Rect& region, double scale) {
        return search(grey, region, scale, smallFaceDetector);
    }

    std::vector<FaceObservation> search(const cv::Mat& grey, const cv::Rect& region, double scale) {
        return search(grey, region, scale, detector);
    }

    std::vector<FaceObservation> search(const cv::Mat& grey, const cv::Rect& region, double scale,
                                        dlib::frontal_face_detector& hog) {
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
        hog(view, found, 0.0);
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
    dlib::frontal_face_detector::image_scanner_type scanner;
    scanner.copy_configuration(detector_->detector.get_scanner());
    scanner.set_max_pyramid_levels(kSmallFaceLevels);
    std::vector<dlib::frontal_face_detector::feature_vector_type> weights;
    for (unsigned long i = 0; i < detector_->detector.num_detectors(); ++i) weights.push_back(detector_->detector.get_w(i));
    detector_->smallFaceDetector =
        dlib::frontal_face_detector(scanner, detector_->detector.get_overlap_tester(), weights);
    for (const auto& path : model_->parts().profileCascades) {
        // A cascade file that went away since the model loaded leaves that cascade out.
        cv::CascadeClassifier cascade(path.string());
        if (!cascade.empty()) detector_->profileCascades.push_back(std::move(cascade));
    }
}

DlibFaceAnalyser::~DlibFaceAnalyser() = default;

std::vector<FaceObservation> DlibFaceAnalyser::detectFaces(const CameraImage& image) {
    profiles_.clear();
    if (!image.isWellFormed()) {
        followed_.reset();
        return {};
    }
    // Profile faces are remembered for measurePose and reported with score 0, below any
    // the HOG detector gives.
    auto report = [this](const std::vector<Detector::Profile>& found) {
        std::vector<FaceObservation> faces;
        for (const auto& profile : found) {
            profiles_.push_back(ProfileFace{.box = profile.box, .side = profile.side});
            faces.push_back(FaceObservation{.box = profile.box, .detectionScore = 0});
        }
        return faces;
    };
    try {
        const cv::Mat grey = greyOf(image);
        if (followed_ && searchesSinceFullFrame_ < kFullSearchEvery) {
            ++searchesSinceFullFrame_;
            const cv::Rect region = clippedRegion(*followed_, kFollowMargin, image.width, image.height);
            const double scale = std::min(1.0, kFollowedFaceWidth / std::max(followed_->width, 1.0));
            auto faces = detector_->search(grey, region, scale);
            if (!faces.empty()) return faces;
            // The followed face may have turned past the HOG detector's reach.
            const double profileScale = kProfileFollowedWidth / std::max(followed_->width, 1.0);
            auto profiles = detector_->searchProfiles(grey, region, profileScale, 0);
            if (!profiles.empty()) return report(profiles);
        }
        searchesSinceFullFrame_ = 0;
        const cv::Rect frame(0, 0, image.width, image.height);
        const double fullScale = std::min(1.0, kFullFrameWidth / image.width);
        // Large faces first, on a frame scaled down further; then the full-size frame for
        // the faces that scaling made too small, and only those.
        auto faces = detector_->search(grey, frame, fullScale * kCoarseScale);
        if (!faces.empty()) return faces;
        faces = detector_->searchSmallFaces(grey, frame, fullScale);
        if (!faces.empty()) return faces;
        // No face the HOG detector knows: perhaps one turned past its reach, perhaps leaning
        // as it turns.
        const double profileScale = std::min(1.0, kProfileSearchWidth / image.width);
        for (const double tilt : {0.0, kProfileTiltDeg, -kProfileTiltDeg}) {
            auto profiles = detector_->searchProfiles(grey, frame, profileScale, tilt);
            if (!profiles.empty()) return report(profiles);
        }
        followed_.reset();
        return {};
    } catch (const std::exception&) {
        followed_.reset();
        profiles_.clear();
        return {};
    }
}

std::optional<FacePose> DlibFaceAnalyser::measurePose(const CameraImage& image, const FaceObservation& face) {
    if (!image.isWellFormed() || !(face.box.width > 0) || !(face.box.height > 0)) return std::nullopt;
    const auto profile = std::ranges::find(profiles_, face.box, &ProfileFace::box);
    if (profile != profiles_.end()) {
        followed_ = face.box;
        return FacePose{
            .yawDeg = profile->side * profileYawDeg,
            .pitchDeg = 0,
            .confidence = kProfileFaceConfidence,
        };
    }
    followed_ = face.box;
    const auto fit = fitLandmarks(image, face.box);
    if (!fit) return std::nullopt;
    return FacePose{
        .yawDeg = fit->angles.yawDeg,
        .pitchDeg = fit->angles.pitchDeg,
        .confidence = faceConfidence(face.detectionScore, fit->reprojectionError, face.box.width),
    };
}

std::optional<DlibFaceAnalyser::LandmarkFit> DlibFaceAnalyser::fitLandmarks(const CameraImage& image,
                                                                          const FaceBox& box) const {
    try {
        const cv::Mat grey = greyOf(image);
        dlib::cv_image<unsigned char> view(grey);
        const dlib::rectangle rect(std::lround(box.x), std::lround(box.y), std::lround(box.x + box.width) - 1,
                                   std::lround(box.y + box.height) - 1);
        const dlib::full_object_detection shape = model_->parts().landmarks(view, rect);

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
        const double depth = focal * kAssumedFaceWidthMm / box.width;
        cv::Vec3d rvec(0, 0, 0);
        cv::Vec3d tvec((box.x + box.width / 2 - cx) * depth / focal, (box.y + box.height / 2 - cy) * depth / focal,
                       depth);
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
        const HeadAngles angles = headAnglesFromRotation(rotation);
        if (!std::isfinite(angles.yawDeg) || !std::isfinite(angles.pitchDeg)) return std::nullopt;
        return LandmarkFit{
            .angles = angles,
            .reprojectionError = std::sqrt(squares / static_cast<double>(projected.size())),
        };
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace veltrin
