#include <gtest/gtest.h>

#include <stdlib.h>

#include "Platform/Camera/DlibFaceAnalyser.hpp"
#include "Platform/Camera/GrabbingCaptureSession.hpp"
#include "Platform/Camera/RecordedCameraCaptureSystem.hpp"
#include "SharedFaceModel.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"
#include "VeltrinRuntime/Permissions/ManualCameraAuthorizationProvider.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrin {
namespace {

const std::filesystem::path kHeadPoseDir = std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose";

class ImmediateMainThread final : public MainThreadExecutor {
public:
    bool isMainThread() const override { return true; }
    void runAndWait(const std::function<void()>& work) override { work(); }
};

struct Sample {
    std::optional<PoseSample> pose;
    double confidence;
    double capturedAtMs;
};

// Records what a pose source delivers and lets the test wait for a device loss.
struct Recorder {
    void attach(CameraPoseSource& source) {
        source.setOnSample([this](std::optional<PoseSample> pose, double confidence, double t) {
            std::lock_guard lock(mutex);
            samples.push_back({pose, confidence, t});
        });
        source.setOnDeviceLost([this](double) {
            std::lock_guard lock(mutex);
            ++losses;
            changed.notify_all();
        });
    }
    bool waitForLoss() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(2), [&] { return losses > 0; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Sample> samples;
    int losses = 0;
};

// The photographs of `folder` in name order as a Motion JPEG video in `file`: OpenCV's own
// writer where its FFmpeg backend cannot write one. False when neither can.
bool writeVideo(const std::filesystem::path& folder, const std::filesystem::path& file) {
    std::vector<std::filesystem::path> photos;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
    }
    std::sort(photos.begin(), photos.end());
    if (photos.empty()) return false;
    const cv::Mat first = cv::imread(photos.front().string());
    const int mjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    cv::VideoWriter writer(file.string(), mjpg, 10, first.size());
    if (!writer.isOpened()) writer.open(file.string(), cv::CAP_OPENCV_MJPEG, mjpg, 10, first.size());
    if (!writer.isOpened()) return false;
    for (const auto& photo : photos) writer.write(cv::imread(photo.string()));
    writer.release();
    return true;
}

TEST(RecordedCamera, PlaysAFolderOfPhotographsOrAVideoThroughThePoseSourceUntilItEnds) {
    auto model = test::sharedFaceModel();
    ASSERT_TRUE(model);
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-video-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path videoFolder = pattern;
    const auto video = videoFolder / "head-pose.avi";
    ASSERT_TRUE(writeVideo(kHeadPoseDir, video)) << "no Motion JPEG writer";

    for (const std::filesystem::path& recording : {kHeadPoseDir, video}) {
        SCOPED_TRACE(recording.string());
        const CameraDevice recorded{"recorded-head-pose", "Recorded faces"};
        // One frame every 100 ms: at the active cadence every frame is analysed.
        auto cameras = RecordedCameraCaptureSystem::create({RecordedCamera{
            .device = recorded, .source = recording, .frameIntervalMs = 100, .realTime = false, .loop = false}});
        auto source = CameraPoseSource::create(CameraPoseSourceDependencies{
            .cameras = cameras,
            .authorization = std::make_shared<ManualCameraAuthorizationProvider>(),
            .analyser = std::make_shared<DlibFaceAnalyser>(model, DlibFaceAnalyserSettings{.focalLengthPerWidth = 2.0}),
            .mainThread = std::make_shared<ImmediateMainThread>(),
            .clock = {},
            .jobs = {},
        });
        Recorder recorder;
        recorder.attach(*source);
        ASSERT_EQ(CameraPoseSource::availableCameras(*cameras), std::vector<CameraDevice>{recorded});
        ASSERT_TRUE(source->start(std::nullopt));
        // At the end of the recording the camera is unplugged: one loss.
        ASSERT_TRUE(recorder.waitForLoss());
        source->stop();

        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.losses, 1);
        ASSERT_EQ(recorder.samples.size(), 8u);
        for (std::size_t i = 0; i < recorder.samples.size(); ++i) {
            const Sample& s = recorder.samples[i];
            EXPECT_TRUE(s.pose) << "frame " << i;
            EXPECT_GE(s.confidence, 0.5) << "frame " << i;
            if (i > 0) {
                EXPECT_DOUBLE_EQ(s.capturedAtMs - recorder.samples[i - 1].capturedAtMs, 100);
            }
        }
        // face00 and face06 turn strongly to the person's right; face09 to the left.
        ASSERT_TRUE(recorder.samples[0].pose && recorder.samples[3].pose && recorder.samples[4].pose);
        EXPECT_GT(recorder.samples[0].pose->yawDeg, 20);
        EXPECT_GT(recorder.samples[3].pose->yawDeg, 20);
        EXPECT_LT(recorder.samples[4].pose->yawDeg, -5);
    }
    std::filesystem::remove_all(videoFolder);
}

TEST(RecordedCamera, RecordingsThatCannotPlayFailLikeDevices) {
    const auto empty = std::filesystem::temp_directory_path() / "veltrin-empty-recording";
    std::filesystem::create_directories(empty);
    auto cameras = RecordedCameraCaptureSystem::create({
        RecordedCamera{.device = {"missing", "Missing"}, .source = "/nonexistent/recording"},
        RecordedCamera{.device = {"empty", "Empty"}, .source = empty},
        RecordedCamera{.device = {"faces", "Faces"}, .source = kHeadPoseDir},
    });
    auto session = cameras->makeSession();
    ASSERT_TRUE(session->setInput({"faces", "Faces"}));
    const auto missing = session->setInput({"missing", "Missing"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, "POSIX");
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(session->inputDeviceID(), "faces");  // the device could not be opened: the session is untouched
    EXPECT_EQ(session->setInput({"empty", "Empty"}).error(), cameraOpenFailedError());
    EXPECT_FALSE(session->inputDeviceID());  // the session could not capture from it: no input left

    cameras->unplug("faces");
    EXPECT_FALSE(cameras->isConnected("faces"));
    EXPECT_EQ(session->setInput({"faces", "Faces"}).error().code, ENODEV);
    cameras->plugIn("faces");
    EXPECT_TRUE(session->setInput({"faces", "Faces"}));
    std::filesystem::remove_all(empty);
}

// The width of every decoded frame of a session (0 when a frame could not be decoded).
struct FrameWidths {
    void attach(CameraCaptureSession& session, SerialQueue& queue) {
        session.setFrameHandler(queue, [this](CameraFrame& frame) {
            auto image = frame.decode();
            std::lock_guard lock(mutex);
            widths.push_back(image ? image->width : 0);
            changed.notify_all();
        });
    }
    // Waits until `count` frames arrive after those seen so far; they are returned.
    std::vector<int> next(std::size_t count) {
        std::unique_lock lock(mutex);
        const std::size_t from = widths.size();
        const bool arrived = changed.wait_for(lock, std::chrono::seconds(30), [&] { return widths.size() >= from + count; });
        if (!arrived) return {};
        return {widths.begin() + static_cast<std::ptrdiff_t>(from), widths.begin() + static_cast<std::ptrdiff_t>(from + count)};
    }
    // Waits for a frame of width `width`; true when one came.
    bool waitFor(int width) {
        std::unique_lock lock(mutex);
        const std::size_t from = widths.size();
        return changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(widths.begin() + static_cast<std::ptrdiff_t>(from), widths.end(), width) != widths.end();
        });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> widths;
};

void writeImage(const std::filesystem::path& file, int width) {
    ASSERT_TRUE(cv::imwrite(file.string(), cv::Mat(4, width, CV_8UC3, cv::Scalar(90, 120, 150))));
}

// Points the symbolic link `link` at `target` in one rename, as a test switching a camera does.
void pointLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    const auto staged = link.parent_path() / "staged-link";
    std::filesystem::remove(staged);
    std::filesystem::create_directory_symlink(target, staged);
    std::filesystem::rename(staged, link);
}

TEST(RecordedCamera, AFollowedFolderPlaysWhatItHoldsFromTheNextFrameOnAndKeepsPlayingThroughAnEmptySwitch) {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-followed-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "frontal");
    std::filesystem::create_directories(root / "turned");
    std::filesystem::create_directories(root / "empty");
    writeImage(root / "frontal" / "a.png", 4);
    writeImage(root / "frontal" / "b.png", 6);
    writeImage(root / "turned" / "face.png", 8);
    const auto camera = root / "camera";
    std::filesystem::create_directory_symlink(root / "frontal", camera);

    const CameraDevice device{"followed", "Followed"};
    auto cameras = RecordedCameraCaptureSystem::create({RecordedCamera{
        .device = device, .source = camera, .frameIntervalMs = 5, .realTime = true, .loop = true, .followFolder = true}});
    auto session = cameras->makeSession();
    SerialQueue queue("test.followed");
    FrameWidths frames;
    frames.attach(*session, queue);
    ASSERT_TRUE(session->setInput(device));
    session->startRunning();

    // Both images of the folder, looping.
    auto seen = frames.next(6);
    EXPECT_TRUE(std::ranges::count(seen, 4) >= 2 && std::ranges::count(seen, 6) >= 2) << testing::PrintToString(seen);
    // The link pointed at another folder: from then on only its image, every frame decoded.
    pointLink(camera, root / "turned");
    ASSERT_TRUE(frames.waitFor(8));
    seen = frames.next(5);
    EXPECT_EQ(seen, std::vector<int>(5, 8));
    // An image renamed into the folder in place of the one there.
    writeImage(root / "new.png", 10);
    std::filesystem::rename(root / "new.png", root / "turned" / "face.png");
    ASSERT_TRUE(frames.waitFor(10));
    // A folder without images: the last list plays on, never an undecodable frame.
    pointLink(camera, root / "empty");
    seen = frames.next(10);
    EXPECT_EQ(seen, std::vector<int>(10, 10));
    pointLink(camera, root / "frontal");
    EXPECT_TRUE(frames.waitFor(4));

    session->stopRunning();
    queue.sync([] {});
    std::filesystem::remove_all(root);
}

TEST(RecordedCamera, ARealTimeRecordingKeepsUpWithTheClockWhenItsConsumerIsSlow) {
    const CameraDevice device{"paced", "Paced"};
    auto cameras = RecordedCameraCaptureSystem::create({RecordedCamera{
        .device = device, .source = kHeadPoseDir, .frameIntervalMs = 10, .realTime = true, .loop = true}});
    auto session = cameras->makeSession();
    SerialQueue queue("test.paced");
    std::mutex mutex;
    std::condition_variable done;
    std::vector<double> times;
    session->setFrameHandler(queue, [&](CameraFrame& frame) {
        // Five intervals per frame: four of every five frames are missed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex);
        times.push_back(frame.captureTimeMs().value_or(0));
        done.notify_all();
    });
    ASSERT_TRUE(session->setInput(device));
    session->startRunning();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return times.size() >= 10; }));
    }
    session->stopRunning();
    queue.sync([] {});
    std::lock_guard lock(mutex);
    // Nine handlings of at least 50 ms lie between the first frame and the tenth; a frame is
    // never older than one interval when it is grabbed.
    EXPECT_GE(times[9] - times[0], 9 * 50 - 10);
}

// Counts how often frames are decoded.
class CountingGrabber final : public FrameGrabber {
public:
    explicit CountingGrabber(std::atomic<int>& retrieves) : retrieves_(retrieves) {}
    GrabResult grab() override {
        if (frames_ == 30) return GrabResult{GrabResult::Kind::ended, std::nullopt};
        return GrabResult{GrabResult::Kind::frame, 1000.0 + 33.0 * frames_++};
    }
    std::shared_ptr<const CameraImage> retrieve() override {
        ++retrieves_;
        return std::make_shared<const CameraImage>(CameraImage{2, 2, 1, {0, 0, 0, 0}});
    }

private:
    std::atomic<int>& retrieves_;
    int frames_ = 0;
};

TEST(GrabbingCaptureSession, DecodesOnlyWhatTheHandlerAsksForUnlessAPreviewIsShown) {
    for (const bool previewShown : {false, true}) {
        SCOPED_TRACE(previewShown ? "preview shown" : "no preview");
        std::atomic<int> retrieves{0};
        std::mutex mutex;
        std::condition_variable ended;
        bool isOver = false;
        std::vector<double> times;
        GrabbingCaptureSession session(
            [&](const CameraDevice&) -> std::expected<std::unique_ptr<FrameGrabber>, GrabberOpenFailure> {
                return std::make_unique<CountingGrabber>(retrieves);
            },
            [&](const std::string&) {
                std::lock_guard lock(mutex);
                isOver = true;
                ended.notify_all();
            });
        SerialQueue queue("test.capture");
        int handled = 0;
        session.setFrameHandler(queue, [&](CameraFrame& frame) {
            times.push_back(*frame.captureTimeMs());
            if (handled++ % 10 == 0) {
                EXPECT_TRUE(frame.decode());  // every tenth frame, as a slow cadence would
            }
        });
        std::optional<CameraPreviewLayer> layer;
        if (previewShown) layer.emplace(session.previewSource(), CameraVideoGravity::resizeAspectFill);
        ASSERT_TRUE(session.setInput({"counted", "Counted"}));
        session.startRunning();
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(30), [&] { return isOver; }));
        }
        queue.sync([] {});
        EXPECT_FALSE(session.isRunning());  // the recording ended
        EXPECT_EQ(times.size(), 30u);       // every frame reached the handler, in order
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_EQ(retrieves.load(), previewShown ? 30 : 3);
        EXPECT_TRUE(session.previewSource()->latestFrame());
        session.stopRunning();
    }
}

}  // namespace
}  // namespace veltrin
