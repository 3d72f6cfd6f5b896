#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Camera/HeadPoseGeometry.hpp"
#include "Platform/Camera/FollowedProfileConfidence.hpp"
#include "Platform/Camera/ProfileEvidence.hpp"
#include "Platform/Camera/ProfileYaw.hpp"
#include "VeltrinRuntime/Camera/FaceAnalysing.hpp"

namespace veltrin {

enum class FaceModelError {
    missingFile,     // no model file at the path
    unreadableFile,  // the file exists but is not a 68-point landmark model
};

std::string_view description(FaceModelError error);

// dlib's HOG frontal face detector and its 68-point landmark model, and OpenCV's profile
// face cascades for faces turned beyond the HOG detector's reach. Loading reads about
// 100 MB, so a program loads it once and shares it between analysers; it is immutable
// afterwards and safe to share between threads.
class FaceLandmarkModel {
public:
    // Debian's libdlib-data installs the model here.
    static constexpr std::string_view defaultPath = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

    // Debian's opencv-data installs OpenCV's face cascades here.
    static constexpr std::string_view defaultCascadeDirectory = "/usr/share/opencv4";

    static std::expected<std::shared_ptr<const FaceLandmarkModel>, FaceModelError> load(
        const std::filesystem::path& path = std::filesystem::path(defaultPath),
        const std::filesystem::path& cascadeDirectory = std::filesystem::path(defaultCascadeDirectory));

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

// The frames a search of the whole frame takes to look for every kind of face it knows
// while none is found: large frontal faces on every frame, the rest spread over them.
inline constexpr std::size_t wholeFrameSearchFrames = 43;

// Face analysis with dlib and OpenCV: HOG detection, 68 landmarks, and the generic face
// fitted to them by cv::solvePnP for yaw and pitch.
//
// Detection is the costly step. While a face is being followed it searches only the
// face's surroundings (the last face box grown by 35 % of its size on every side), scaled
// so that face is about 90 pixels wide, with the detector's pyramid cut to faces of 80 to
// 138 pixels there; every tenth frame it also looks over the whole frame for a closer,
// larger face. A face found again there of the same kind (frontal or profile) keeps the
// followed box while the picture under that box is the one it was measured on, give or
// take a camera's noise: the search's scale and grid move boxes on a still face, and
// measuring it on those wandering boxes would change its reading from frame to frame.
// Where that picture changed (another pose or face), the face found there is measured on
// its own box, not on the one held for the face before, and that box is held in turn. A
// face the HOG detector was sure of there whose find there turns unsure is asked of the
// profile cascades too, their find winning: a weak frontal find of a face turned that far
// reads it as turned less. Landmarks and the fit always use the full image.
//
// When no face is followed, or the followed one is lost, every frame is searched for
// faces of 128 to 265 pixels (a person at a desk) looking ahead, with the HOG detector's
// look-ahead filter only, on the frame scaled to 62.5 % (frames wider than 640 pixels
// are scaled to 640 first); a weak find there is checked against its turned and
// leaning filters. The rest of the search is spread over the frames, one step per
// frame, wholeFrameSearchFrames frames in all: those turned and leaning faces, smaller
// frontal faces (from 80 pixels) in three steps, larger ones in one, and profile faces
// upright and leaning 15 degrees each way, one side and one range of sizes per step.
// So a frame without a face never pays for the whole search, and a face of every kind
// is found within wholeFrameSearchFrames frames. Within a frame, each scaled copy of
// the frame has its HOG features computed once and shared by every search and filter
// that runs on it (the coarse pass and a step for turned faces, for one).
//
// The HOG detector finds faces turned up to about 50 degrees. Where it finds none, OpenCV's
// profile cascades look for a face turned further: on the frame as it is for faces
// turned to the image's left, mirrored for the other side, on frames scaled down to 320
// pixels wide. In the followed face's surroundings that keeps a face followed as it turns
// past the HOG detector's reach. A followed profile keeps its box, measured again without
// a search, while the picture under it is unchanged (the searches often miss a still far
// profile), so a still far profile is measured on every frame and costs little; where the
// picture changed it is looked for there as it was found (upright, or leaning as it was)
// and stays a profile unless the HOG detector is clearly sure of a frontal face there.
// A followed frontal face that the search of its surroundings misses is looked for there
// once more as the search that found it looked (the coarse pass on its scale, say) before
// the profile cascades are asked, which take some near-frontal faces for far profiles.
// A followed profile is looked for there on its own side, with the cascade that found it
// first.
// Where nothing is found the face counts as lost, and for the next few frames its
// surroundings grown by half its size are searched once more (the whole HOG detector,
// then profiles upright and leaning, also down to the whole-frame search's smallest)
// beside the whole-frame search.
//
// A face only the profile cascades find is reported with detection score 0. The 68
// landmarks are made for faces that show both eyes and fall back towards a frontal shape
// on a profile, so such a face reads as turned to its side by kProfileYaw of how much of
// a frontal face the HOG detector still sees there (frontalScore), with pitch 0. Its
// confidence comes from the evidence over it (profileEvidence) on its first few followed
// frames and on every frame its picture changed (FollowedProfileConfidence): a sure "looking
// away", which the other computer's switch needs from this camera, only where the detectors
// agree it is a far profile; and never while the picture a frontal reading was just measured
// on is still there and the profile reads far from it. A followed profile that the searches
// of its surroundings miss on a picture changed no more than a live camera's noise changes
// it is measured on its box again rather than lost.
class DlibFaceAnalyser final : public FaceAnalysing {
public:
    explicit DlibFaceAnalyser(std::shared_ptr<const FaceLandmarkModel> model, DlibFaceAnalyserSettings settings = {});
    ~DlibFaceAnalyser() override;

    std::vector<FaceObservation> detectFaces(const CameraImage& image) override;
    std::optional<FacePose> measurePose(const CameraImage& image, const FaceObservation& face) override;

    // The HOG detector's best score for a face in box's surroundings (as the followed face's
    // are searched), down to kWeakestFrontalScore below its threshold; kWeakestFrontalScore
    // where no window scores that high. How much of a frontal face a profile still shows.
    double frontalScore(const CameraImage& image, const FaceBox& box);

    // What the cascades see over a profile find at box, found on side (+1 turned towards the
    // image's left, -1 its right) on the frame turned by tiltDeg; none for an unusable box.
    // Its frontalScore is left at kWeakestFrontalScore: frontalScore measures it.
    ProfileEvidence profileEvidence(const CameraImage& image, const FaceBox& box, int side, double tiltDeg);

    // The evidence last measured over the followed profile, its frontalScore included.
    ProfileEvidence lastProfileEvidence() const { return followedProfileEvidence_; }

    // The face being followed, if any: the box of the last measured face.
    std::optional<FaceBox> followedFace() const { return followed_; }

private:
    struct Detector;
    struct LandmarkFit {
        HeadAngles angles;
        double reprojectionError = 0;  // root mean square, pixels
    };
    struct ProfileFace {
        FaceBox box;
        int side = 0;  // +1 turned towards the image's left, -1 towards its right
        double tiltDeg = 0;  // the turn of the frame the cascades found it on
        std::size_t cascade = 0;  // the profile cascade that found it: 0 Haar, 1 LBP
    };

    // The generic face fitted to the 68 landmarks found in box; nothing when the fit fails
    // or puts the face behind the camera or facing away.
    std::optional<LandmarkFit> fitLandmarks(const CameraImage& image, const FaceBox& box) const;

    std::shared_ptr<const FaceLandmarkModel> model_;
    DlibFaceAnalyserSettings settings_;
    std::unique_ptr<Detector> detector_;
    std::optional<FaceBox> followed_;
    bool followedIsProfile_ = false;  // the followed face was found by the profile cascades only
    bool followedMeasured_ = false;   // its pose was measured: only then does its box stay
    // How a frontal face was found: the HOG detector on the frame scaled by scale, on levels
    // levels of its pyramid, or the coarse pass there (levels 0: no frontal find).
    struct FrontalPass {
        double scale = 0;
        unsigned long levels = 0;
        bool coarse = false;
    };
    FrontalPass lastPass_;      // the last detection's frontal search
    FrontalPass followedPass_;  // the one that found the followed frontal face
    // How a followed profile was found: its side and the turn of the frame.
    int followedSide_ = 0;
    double followedTiltDeg_ = 0;
    std::size_t followedCascade_ = 0;
    double followedProfileYawDeg_ = 0;  // as measured, to its side
    ProfileEvidence followedProfileEvidence_;  // as last measured
    FollowedProfileConfidence followedProfileConfidence_;
    // The last frontal face measured: its box, the picture under it then and its yaw.
    struct FrontalReading {
        FaceBox box;
        std::vector<std::uint8_t> picture;
        double yawDeg = 0;
    };
    std::optional<FrontalReading> frontalReading_;
    // The HOG detector was sure of it in its surroundings since it was found (or lost a
    // moment ago); and whether the last detection's frontal faces come from there.
    bool followedWasSure_ = false;
    bool followedPathFind_ = false;
    // The picture under the followed box on the frame it was measured on, and the box this
    // frame's detection kept because that picture is still there.
    std::vector<std::uint8_t> followedPicture_;
    std::optional<FaceBox> heldBox_;
    std::optional<FaceBox> lost_;  // the followed face's last box, for a while after it was lost
    int framesSinceLost_ = 0;
    std::vector<ProfileFace> profiles_;  // the profile faces of the last detection
    int searchesSinceFullFrame_ = 0;
    std::size_t nextSearchStep_ = 0;
};

}  // namespace veltrin
