#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ArbiterCore/ArbiterConfig.hpp"
#include "GazeCore/GazeClassifier.hpp"
#include "Platform/Camera/DlibFaceAnalyser.hpp"
#include "Platform/Camera/RecordedCameraCaptureSystem.hpp"
#include "Support/SystemProvisioning/SystemProvisioning.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"
#include "VeltrinRuntime/Permissions/ManualCameraAuthorizationProvider.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

const std::filesystem::path kHeadPoseDir = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose";
constexpr int kFrames = 12;

class ImmediateMainThread final : public MainThreadExecutor {
public:
    bool isMainThread() const override { return true; }
    void runAndWait(const std::function<void()>& work) override { work(); }
};

struct Sample {
    std::optional<PoseSample> pose;
    double confidence;
};

// What the application's camera path measures of one photograph held before the camera for
// kFrames frames: the recorded camera, the pose source and the face analyser as the
// application makes them.
std::vector<Sample> measure(const std::shared_ptr<const FaceLandmarkModel>& model, const std::string& photograph) {
    configuration_test::TemporaryFolder folder;
    for (int i = 0; i < kFrames; ++i) {
        std::filesystem::create_symlink(kHeadPoseDir / photograph, folder.path() / ("frame" + std::to_string(10 + i) + ".jpg"));
    }
    const CameraDevice device{"held", "Held"};
    auto cameras = RecordedCameraCaptureSystem::create(
        {RecordedCamera{.device = device, .source = folder.path(), .frameIntervalMs = 100, .realTime = false, .loop = false}});
    auto source = CameraPoseSource::create(CameraPoseSourceDependencies{
        .cameras = cameras,
        .authorization = std::make_shared<ManualCameraAuthorizationProvider>(),
        .analyser = std::make_shared<DlibFaceAnalyser>(model),
        .mainThread = std::make_shared<ImmediateMainThread>(),
        .clock = {},
        .jobs = {},
    });
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<Sample> samples;
    bool lost = false;
    source->setOnSample([&](std::optional<PoseSample> pose, double confidence, double) {
        std::lock_guard lock(mutex);
        samples.push_back({pose, confidence});
    });
    source->setOnDeviceLost([&](double) {
        std::lock_guard lock(mutex);
        lost = true;
        ended.notify_all();
    });
    EXPECT_TRUE(source->start(std::nullopt));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(ended.wait_for(lock, std::chrono::minutes(2), [&] { return lost; }));
    }
    source->stop();
    std::lock_guard lock(mutex);
    return samples;
}

// The frontal photographs the system test shows a computer's camera when the person looks at
// it, and the turned ones when the person looks at the other computer: under the provisioned
// calibration the first count, frame after frame once the face is found, as looking at this
// computer's screens with confidence enough to switch (the runtime's positive evidence), the
// others as looking elsewhere.
TEST(ProvisionedCalibration, FrontalFacesLookAtThisComputerAndTurnedFacesAway) {
    auto model = FaceLandmarkModel::load();
    ASSERT_TRUE(model) << "the face model is not installed";
    const auto layout =
        *CalibrationLayout::make({CalibrationDisplay{"xvfb-0", "Xvfb", {0, 0, 1280, 1024}, true}}, {640, -40});
    const GazeClassifier classifier(system_provisioning::provisionedCalibration(layout));
    const double minSwitchConfidence = ArbiterConfig{}.minSwitchConfidence;

    const struct {
        std::string photograph;
        bool frontal;
    } cases[] = {{"face02.jpg", true}, {"face14.jpg", true}, {"face06.jpg", false}, {"face00.jpg", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photograph);
        const auto samples = measure(*model, c.photograph);
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(kFrames));
        // The last half: the face is followed by then.
        for (std::size_t i = kFrames / 2; i < samples.size(); ++i) {
            const Sample& s = samples[i];
            ASSERT_TRUE(s.pose) << "frame " << i;
            const GazeClass gazeClass = classifier.classify(*s.pose);
            const std::string seen = "frame " + std::to_string(i) + ": yaw " + std::to_string(s.pose->yawDeg) +
                                     ", pitch " + std::to_string(s.pose->pitchDeg) + ", confidence " +
                                     std::to_string(s.confidence);
            if (c.frontal) {
                EXPECT_EQ(gazeClass, GazeClass::myScreens) << seen;
                EXPECT_GE(s.confidence, minSwitchConfidence) << seen;
            } else {
                EXPECT_EQ(gazeClass, GazeClass::notMyScreens) << seen;
            }
        }
    }
}

}  // namespace
}  // namespace veltrin
