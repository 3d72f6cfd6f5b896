#include <gtest/gtest.h>

#include "FakeVideoNodes.hpp"
#include "Platform/Camera/GrabbingCaptureSession.hpp"
#include "Toolkit/LeaseThreadPriority.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/Permissions/ManualCameraAuthorizationProvider.hpp"
#include "VeltrinRuntime/Camera/QueueMainThread.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace veltrin {
namespace {

using test::FakeVideoNode;
using test::FakeVideoNodeSystem;

const CameraDevice kCam{"usb-Logitech_Webcam_C270_1234-video-index0", "Webcam C270"};
constexpr auto kPatience = std::chrono::seconds(20);

// Waits until `done` holds, checked whenever `changed` is notified and every 10 ms.
bool waitFor(std::mutex& mutex, std::condition_variable& changed, const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
    }
    return true;
}

// The frames a session hands over, recorded on the frame queue.
struct FrameLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> times;

    void record(CameraFrame& frame) {
        std::lock_guard lock(mutex);
        times.push_back(frame.captureTimeMs().value_or(-1));
        changed.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return times.size();
    }
    bool waitForMore(std::size_t than, std::size_t more = 3) {
        return waitFor(mutex, changed, [&] { return times.size() >= than + more; });
    }
};

TEST(GrabbingCaptureSession, StoppingReleasesTheCameraAndStartingOpensItAgain) {
    auto node = std::make_shared<FakeVideoNode>(kCam);
    FakeVideoNodeSystem cameras({node});
    FrameLog log;
    SerialQueue queue("test.capture");
    {
        auto session = cameras.makeSession();
        session->setFrameHandler(queue, [&](CameraFrame& frame) { log.record(frame); });
        ASSERT_TRUE(session->setInput(kCam));
        session->startRunning();
        ASSERT_TRUE(log.waitForMore(0));

        session->stopRunning();
        EXPECT_EQ(node->openHandles(), 0);  // the light goes off, other programs may open it
        EXPECT_FALSE(session->isRunning());
        EXPECT_EQ(session->inputDeviceID(), kCam.id);

        session->startRunning();
        EXPECT_TRUE(session->isRunning());
        EXPECT_TRUE(log.waitForMore(log.count()));
        EXPECT_EQ(node->openHandles(), 1);
    }
    EXPECT_EQ(node->openHandles(), 0);  // destroying the session closes it too
    EXPECT_EQ(node->busyRefusals(), 0);
}

TEST(GrabbingCaptureSession, HandsOverTheNewestOfTheFramesThatQueuedUpDuringASlowStep) {
    auto node = std::make_shared<FakeVideoNode>(kCam, false);
    FakeVideoNodeSystem cameras({node});
    SerialQueue queue("test.capture");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> handed;
    bool release = false;
    auto session = cameras.makeSession();
    session->setFrameHandler(queue, [&](CameraFrame& frame) {
        std::unique_lock lock(mutex);
        handed.push_back(*frame.captureTimeMs());
        changed.notify_all();
        changed.wait(lock, [&] { return release; });  // a slow step
    });
    ASSERT_TRUE(session->setInput(kCam));
    session->startRunning();
    node->queueFrames({1000});
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return handed.size() == 1; }));
    node->queueFrames({1033, 1066, 1100});  // the driver fills its buffers meanwhile
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return handed.size() >= 2; }));
    handed.resize(2);
    EXPECT_EQ(handed, (std::vector<double>{1000, 1100}));
    EXPECT_EQ(node->readyFrames(), 0u);
    node->setPlugged(false);  // ends the waiting grab
}

class StubFaceAnalyser final : public FaceAnalysing {
public:
    std::vector<FaceObservation> detectFaces(const CameraImage&) override {
        return {FaceObservation{.box = {0, 0, 100, 100}, .detectionScore = 1}};
    }
    std::optional<FacePose> measurePose(const CameraImage&, const FaceObservation&) override {
        return FacePose{.yawDeg = 10, .pitchDeg = -5, .confidence = 0.9};
    }
};

class ManualCameraJobs final : public CameraJobScheduler {
public:
    explicit ManualCameraJobs(ManualRuntimeScheduler& scheduler) : scheduler_(scheduler) {}
    std::shared_ptr<void> scheduleOnce(double delayMs, std::function<void()> job) override {
        std::shared_ptr<RuntimeTimerToken> token = scheduler_.scheduleOnce(delayMs, std::move(job));
        return std::shared_ptr<void>(nullptr, [token](void*) { token->cancel(); });
    }

private:
    ManualRuntimeScheduler& scheduler_;
};

// A camera pose source on one video node, its one-second jobs run by hand.
struct NodeRig {
    explicit NodeRig(bool plugged = true, std::shared_ptr<LeaseThreadPriority> analysisPriority = nullptr) {
        if (!plugged) node->setPlugged(false);
        source = CameraPoseSource::create(CameraPoseSourceDependencies{
            .cameras = cameras,
            .authorization = std::make_shared<ManualCameraAuthorizationProvider>(),
            .analyser = std::make_shared<StubFaceAnalyser>(),
            .mainThread = std::make_shared<test::QueueMainThread>(),
            .clock = scheduler.clock(),
            .jobs = std::make_shared<ManualCameraJobs>(scheduler),
            .analysisPriority = std::move(analysisPriority),
        });
        source->setOnSample([this](std::optional<PoseSample>, double, double) {
            std::lock_guard lock(mutex);
            ++samples;
            changed.notify_all();
        });
        source->setOnDeviceLost([this](double) {
            std::lock_guard lock(mutex);
            ++losses;
            changed.notify_all();
        });
    }

    ~NodeRig() {
        // A frame being handled may hold the source a moment longer than the rig lives.
        source->setOnSample(nullptr);
        source->setOnDeviceLost(nullptr);
        settle();
    }

    // Lets the work that platform events queued on the capture queue run.
    void settle() { source->waitForQueuedWork(); }
    // One second of jobs: the watchdog tick, then a pending recovery job.
    void second() {
        scheduler.advance(1000);
        settle();
    }
    bool framesFlow() {
        std::size_t from = 0;
        {
            std::lock_guard lock(mutex);
            from = samples;
        }
        return waitFor(mutex, changed, [&] { return samples >= from + 3; });
    }
    bool lossReported() {
        return waitFor(mutex, changed, [&] { return losses > 0; });
    }

    std::shared_ptr<FakeVideoNode> node = std::make_shared<FakeVideoNode>(kCam);
    std::shared_ptr<FakeVideoNodeSystem> cameras = std::make_shared<FakeVideoNodeSystem>(
        std::vector<std::shared_ptr<FakeVideoNode>>{node});
    ManualRuntimeScheduler scheduler{5000};
    std::shared_ptr<CameraPoseSource> source;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t samples = 0;
    std::size_t losses = 0;
};

TEST(CameraPoseSourceOnVideoNodes, EveryRecoveryEndsWithFramesFlowingFromOneOpenHandle) {
    struct Case {
        std::string name;
        bool pluggedAtStart;
        std::function<void(NodeRig&)> steps;
    };
    const Case cases[] = {
        {"a failed start, then the camera appears", false,
         [](NodeRig& rig) {
             ASSERT_FALSE(rig.source->start(kCam.id));
             rig.cameras->plugIn(*rig.node);
             rig.settle();
             ASSERT_TRUE(rig.framesFlow());
         }},
        {"unplugged and plugged back in with a recovery job pending", true,
         [](NodeRig& rig) {
             ASSERT_TRUE(rig.source->start(kCam.id));
             ASSERT_TRUE(rig.framesFlow());
             rig.cameras->unplug(*rig.node);
             ASSERT_TRUE(rig.lossReported());
             rig.settle();
             rig.cameras->plugIn(*rig.node);
             rig.settle();
         }},
        {"a grab fails", true,
         [](NodeRig& rig) {
             ASSERT_TRUE(rig.source->start(kCam.id));
             ASSERT_TRUE(rig.framesFlow());
             rig.node->failNextGrab();
             ASSERT_TRUE(rig.lossReported());
             rig.settle();
         }},
        {"stopped, then started", true,
         [](NodeRig& rig) {
             ASSERT_TRUE(rig.source->start(kCam.id));
             ASSERT_TRUE(rig.framesFlow());
             rig.source->stop();
             EXPECT_EQ(rig.node->openHandles(), 0);
             ASSERT_TRUE(rig.source->start(std::nullopt));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = std::make_shared<FakeVideoNode>(kCam);
        {
            NodeRig rig(c.pluggedAtStart);
            node = rig.node;
            c.steps(rig);
            if (::testing::Test::HasFatalFailure()) return;
            // The watchdog and any recovery job run before and after the camera is back.
            for (int second = 0; second < 3; ++second) rig.second();
            EXPECT_TRUE(rig.framesFlow());
            EXPECT_EQ(node->openHandles(), 1);
            EXPECT_EQ(node->busyRefusals(), 0);
        }
        // The source is gone, so is its camera (a frame handler still running when the
        // source was let go ends it on the capture queue, a moment later).
        EXPECT_TRUE(node->waitForOpenHandles(0));
    }
}

// Raises a thread as the user's limit does: its nice level set to -10, the analysis's.
class NiceLevelRaiser final : public ThreadPriorityRaising {
public:
    static constexpr int raisedLevel = -10;

    ThreadID currentThread() const override { return ::gettid(); }
    std::expected<ThreadPriorityGrant, ThreadPriorityRefusal> raise(ThreadID thread, ThreadPriorityKind) override {
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), raisedLevel) != 0) {
            return std::unexpected(ThreadPriorityRefusal{"", std::strerror(errno)});
        }
        std::lock_guard lock(mutex_);
        raised_.push_back(thread);
        return ThreadPriorityGrant{ThreadPriorityGrantSource::userLimit, raisedLevel};
    }
    std::vector<ThreadID> raised() const {
        std::lock_guard lock(mutex_);
        return raised_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ThreadID> raised_;
};

// Only the capture queue's thread, which analyses the frames, runs raised: the grab thread it
// starts (on start, after a stop, and when recovery opens the camera again) decodes frames at
// the camera's full rate for the preview, and runs at the process's own nice level.
TEST(CameraPoseSourceOnVideoNodes, OnlyTheAnalysisThreadRunsRaised) {
    bool mayRaise = false;
    std::thread([&] { mayRaise = ::setpriority(PRIO_PROCESS, 0, NiceLevelRaiser::raisedLevel) == 0; }).join();
    if (!mayRaise) GTEST_SKIP() << "this user may not lower a nice level (RLIMIT_NICE)";
    const int ordinary = ::getpriority(PRIO_PROCESS, 0);
    auto raiser = std::make_shared<NiceLevelRaiser>();
    auto priority = std::make_shared<LeaseThreadPriority>(raiser, std::make_shared<RateLimitedLog>([](std::string_view) {}),
                                                          [](std::function<void()> work) { work(); },
                                                          ThreadPriorityKind::interactive);
    NodeRig rig(true, priority);
    // The nice level of every thread that grabbed so far, each read on that thread at its last grab.
    auto grabbers = [&] {
        std::string levels;
        for (const auto& [thread, nice] : rig.node->grabbingThreads()) {
            levels += " " + std::to_string(thread) + ":" + std::to_string(nice);
        }
        return levels;
    };
    auto expectOrdinaryGrabbers = [&](std::size_t threads) {
        const auto grabbing = rig.node->grabbingThreads();
        EXPECT_EQ(grabbing.size(), threads) << grabbers();
        for (const auto& [thread, nice] : grabbing) EXPECT_EQ(nice, ordinary) << grabbers();
    };
    ASSERT_TRUE(rig.source->start(kCam.id));
    ASSERT_TRUE(rig.framesFlow());
    ASSERT_EQ(raiser->raised().size(), 1U);
    const auto analysis = static_cast<pid_t>(raiser->raised()[0]);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(analysis)), NiceLevelRaiser::raisedLevel);
    expectOrdinaryGrabbers(1);

    rig.source->stop();
    ASSERT_TRUE(rig.source->start(std::nullopt));
    ASSERT_TRUE(rig.framesFlow());
    expectOrdinaryGrabbers(2);

    rig.node->failNextGrab();  // recovery opens the camera again, on a new grab thread
    ASSERT_TRUE(rig.lossReported());
    rig.settle();
    for (int second = 0; second < 3; ++second) rig.second();
    ASSERT_TRUE(rig.framesFlow());
    expectOrdinaryGrabbers(3);
    // The analysis stays raised, and was asked for once.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(analysis)), NiceLevelRaiser::raisedLevel);
    EXPECT_EQ(raiser->raised().size(), 1U);
}

}  // namespace
}  // namespace veltrin
