#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "VeltrinRuntime/Camera/FaceAnalysing.hpp"

namespace veltrin {

enum class FaceModelError {
    missingFile,     // no model file at the path
    unreadableFile,  // the file exists but is not a 68-point landmark model
};

std::string_view description(FaceModelError error);

// dlib's HOG frontal face detector and its 68-point landmark model. Loading reads about
// 100 MB, so a program loads it once and shares it between analysers; it is immutable
// afterwards and safe to share between threads.
class FaceLandmarkModel {
public:
    // Debian's libdlib-data installs the model here.
    static constexpr std::string_view defaultPath = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

    static std::expected<std::shared_ptr<const FaceLandmarkModel>, FaceModelError> load(
        const std::filesystem::path& path = std::filesystem::path(defaultPath));

    ~FaceLandmarkModel();
    FaceLandmarkModel(const FaceLandmarkModel&) = delete;
    FaceLandmarkModel& operator=(const FaceLandmarkModel&) = delete;

    struct Parts;
    const Parts& parts() const { return *parts_; }

private:
    explicit FaceLandmarkModel(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

struct DlibFaceAnalyserSettings {
    // The camera's focal length in pixels as a multiple of the image width. Webcams do
    // not report it; 1.0 is a horizontal field of view of 53 degrees, typical of them.
    double focalLengthPerWidth = 1.0;
};

// Face analysis with dlib and OpenCV: HOG detection, 68 landmarks, and the generic face
// fitted to them by cv::solvePnP for yaw and pitch.
//
// Detection is the costly step, so while a face is being followed it searches only the
// face's surroundings (the last face box grown by half its size on every side), scaled
// down so that face is about 100 pixels wide. The whole frame is searched when no face
// is followed, when the surroundings hold no face, and on every tenth search, so that a
// closer face elsewhere is picked up. Landmarks and the fit always use the full image.
class DlibFaceAnalyser final : public FaceAnalysing {
public:
    explicit DlibFaceAnalyser(std::shared_ptr<const FaceLandmarkModel> model, DlibFaceAnalyserSettings settings = {});
    ~DlibFaceAnalyser() override;

    std::vector<FaceObservation> detectFaces(const CameraImage& image) override;
    std::optional<FacePose> measurePose(const CameraImage& image, const FaceObservation& face) override;

    // The face being followed, if any: the box of the last measured face.
    std::optional<FaceBox> followedFace() const { return followed_; }

private:
    struct Detector;

    std::shared_ptr<const FaceLandmarkModel> model_;
    DlibFaceAnalyserSettings settings_;
    std::unique_ptr<Detector> detector_;
    std::optional<FaceBox> followed_;
    int searchesSinceFullFrame_ = 0;
};

}  // namespace veltrin
