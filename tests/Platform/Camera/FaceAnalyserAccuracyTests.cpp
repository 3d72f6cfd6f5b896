#include <gtest/gtest.h>

#include "Platform/Camera/CameraImageConversion.hpp"
#include "Platform/Camera/DlibFaceAnalyser.hpp"
#include "SharedFaceModel.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace veltrin {
namespace {

const std::filesystem::path kHeadPoseDir = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose";

struct LabelledFace {
    std::string file;
    double pitchDeg;
    double yawDeg;
};

std::vector<LabelledFace> readLabels() {
    std::vector<LabelledFace> faces;
    std::ifstream in(kHeadPoseDir / "labels.csv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string file, pitch, yaw;
        std::getline(fields, file, ',');
        std::getline(fields, pitch, ',');
        std::getline(fields, yaw, ',');
        faces.push_back({file, std::stod(pitch), std::stod(yaw)});
    }
    return faces;
}

std::optional<FacePose> analyseWidest(FaceAnalysing& analyser, const CameraImage& image) {
    const auto faces = analyser.detectFaces(image);
    if (faces.empty()) return std::nullopt;
    const FaceObservation* widest = &faces.front();
    for (const auto& face : faces) {
        if (face.box.width > widest->box.width) widest = &face;
    }
    return analyser.measurePose(image, *widest);
}

class FaceAnalyser : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = test::sharedFaceModel();
        ASSERT_TRUE(model_) << "dlib's landmark model is missing: " << FaceLandmarkModel::defaultPath;
    }
    std::shared_ptr<const FaceLandmarkModel> model_;
};

// The photographs are 450-pixel crops around faces of people seen from a normal distance,
// so the face is half the crop wide: at a face width of 15 cm and about 60 cm away that is
// a focal length of about twice the crop's width.
constexpr DlibFaceAnalyserSettings kPhotoCamera{.focalLengthPerWidth = 2.0};

TEST_F(FaceAnalyser, MeasuresLabelledPhotographsWithinTheAccuracyGoal) {
    const auto labels = readLabels();
    ASSERT_EQ(labels.size(), 8u);
    double yawError = 0;
    double pitchError = 0;
    for (const auto& label : labels) {
        const auto image = readCameraImage(kHeadPoseDir / label.file);
        ASSERT_TRUE(image) << label.file;
        DlibFaceAnalyser analyser(model_, kPhotoCamera);
        const auto pose = analyseWidest(analyser, *image);
        ASSERT_TRUE(pose) << "no face measured in " << label.file;
        // The labels use the same signs as FacePose (yaw positive towards the image's
        // left, pitch positive up), so no sign mapping is needed.
        yawError += std::abs(pose->yawDeg - label.yawDeg);
        pitchError += std::abs(pose->pitchDeg - label.pitchDeg);
        EXPECT_GE(pose->confidence, 0.5) << label.file;
        EXPECT_LE(pose->confidence, 1.0) << label.file;
        if (std::abs(label.yawDeg) < 20) {
            // Near frontal never reads as turned by tens of degrees.
            EXPECT_LT(std::abs(pose->yawDeg - label.yawDeg), 15) << label.file;
        }
    }
    const double n = static_cast<double>(labels.size());
    std::printf("mean absolute error: yaw %.2f, pitch %.2f degrees\n", yawError / n, pitchError / n);
    EXPECT_LE(yawError / n, 8.0);
    EXPECT_LE(pitchError / n, 12.0);
}

TEST_F(FaceAnalyser, FollowsTheFaceInACameraSizedFrameAndForgetsItWhenItIsGone) {
    // face02 (near frontal) shrunk to a webcam-like face size on a 640x480 frame.
    cv::Mat photo = cv::imread((kHeadPoseDir / "face02.jpg").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat small;
    cv::resize(photo, small, cv::Size(300, 300), 0, 0, cv::INTER_AREA);
    small.copyTo(frame(cv::Rect(200, 100, 300, 300)));
    const auto image = cameraImageFromMat(frame);
    ASSERT_TRUE(image);

    DlibFaceAnalyser analyser(model_);
    const auto first = analyseWidest(analyser, *image);
    ASSERT_TRUE(first);
    ASSERT_TRUE(analyser.followedFace());
    EXPECT_LT(std::abs(first->yawDeg), 10);
    // The next frame searches the followed face's surroundings and finds the same face.
    const auto second = analyseWidest(analyser, *image);
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->yawDeg, first->yawDeg, 3);
    EXPECT_NEAR(second->pitchDeg, first->pitchDeg, 3);

    const auto empty = cameraImageFromMat(cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90)));
    EXPECT_TRUE(analyser.detectFaces(*empty).empty());
    EXPECT_FALSE(analyser.followedFace());
}

TEST_F(FaceAnalyser, RefusesMalformedImagesAndFaces) {
    DlibFaceAnalyser analyser(model_);
    CameraImage truncated{.width = 640, .height = 480, .channels = 3, .pixels = std::vector<std::uint8_t>(100)};
    EXPECT_TRUE(analyser.detectFaces(truncated).empty());
    EXPECT_FALSE(analyser.measurePose(truncated, FaceObservation{.box = {0, 0, 100, 100}, .detectionScore = 1}));
    CameraImage grey{.width = 64, .height = 48, .channels = 1, .pixels = std::vector<std::uint8_t>(64 * 48, 128)};
    EXPECT_FALSE(analyser.measurePose(grey, FaceObservation{.box = {0, 0, 0, 10}, .detectionScore = 1}));
}

TEST(FaceLandmarkModelLoading, ReportsMissingAndUnreadableFiles) {
    EXPECT_EQ(FaceLandmarkModel::load("/nonexistent/model.dat").error(), FaceModelError::missingFile);
    const auto empty = std::filesystem::temp_directory_path() / "veltrin-empty-face-model.dat";
    std::ofstream(empty).close();
    EXPECT_EQ(FaceLandmarkModel::load(empty).error(), FaceModelError::unreadableFile);
    std::filesystem::remove(empty);
    EXPECT_EQ(description(FaceModelError::unreadableFile), "unreadableFile");
}

}  // namespace
}  // namespace veltrin
