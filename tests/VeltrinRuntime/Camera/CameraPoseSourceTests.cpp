#include <gtest/gtest.h>

#include "FakeCamera.hpp"
#include "QueueMainThread.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"
#include "VeltrinRuntime/Permissions/ManualCameraAuthorizationProvider.hpp"
#include "Toolkit/Support/RecordingThreadPriority.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace veltrin {
namespace {

using test::FakeCameraSystem;
using test::FakeCaptureSession;
using State = CameraAuthorizationState;

const CameraDevice kFront{"usb-Built-in_Camera-video-index0", "Built-in Camera"};
const CameraDevice kUsb{"usb-Logitech_Webcam_C270_1234-video-index0", "Webcam C270"};

struct Sample {
    std::optional<PoseSample> pose;
    double confidence;
    double capturedAtMs;
    friend bool operator==(const Sample&, const Sample&) = default;
};

// A camera pose source on fake cameras, with manual time and recorded output.
struct Rig {
    explicit Rig(std::vector<CameraDevice> devices = {kFront, kUsb}, State access = State::authorized,
                 std::shared_ptr<LeaseThreadPriority> analysisPriority = nullptr)
        : cameras(std::make_shared<FakeCameraSystem>(std::move(devices))),
          authorization(std::make_shared<ManualCameraAuthorizationProvider>(access)) {
        source = CameraPoseSource::create(CameraPoseSourceDependencies{
            .cameras = cameras,
            .authorization = authorization,
            .analyser = analyser,
            .mainThread = mainThread,
            .clock = scheduler.clock(),
            .jobs = std::make_shared<test::ManualCameraJobs>(scheduler),
            .analysisPriority = std::move(analysisPriority),
        });
        source->setOnSample([this](std::optional<PoseSample> pose, double confidence, double t) {
            std::lock_guard lock(mutex);
            samples.push_back({pose, confidence, t});
        });
        source->setOnDeviceLost([this](double t) {
            std::lock_guard lock(mutex);
            losses.push_back(t);
        });
        source->setOnPreviewUpdate([this](const CameraPreviewUpdate& update) {
            std::lock_guard lock(mutex);
            previews.push_back(update);
        });
    }

    FakeCaptureSession& session() { return cameras->session(); }
    // Lets the work that platform events queued on the capture queue run.
    void settle() { source->waitForQueuedWork(); }
    void advance(double ms) {
        scheduler.advance(ms);
        settle();
    }
    std::vector<double> analysedTimes() {
        std::lock_guard lock(mutex);
        std::vector<double> times;
        for (const auto& s : samples) times.push_back(s.capturedAtMs);
        return times;
    }
    std::vector<std::string> previewLog() {
        std::lock_guard lock(mutex);
        std::vector<std::string> log;
        for (const auto& p : previews) {
            log.push_back((p.handle() ? "available " : "unavailable ") + std::to_string(p.generation()));
        }
        return log;
    }

    ManualRuntimeScheduler scheduler{5000};
    std::shared_ptr<FakeCameraSystem> cameras;
    std::shared_ptr<ManualCameraAuthorizationProvider> authorization;
    std::shared_ptr<test::ScriptedFaceAnalyser> analyser = std::make_shared<test::ScriptedFaceAnalyser>();
    std::shared_ptr<test::QueueMainThread> mainThread = std::make_shared<test::QueueMainThread>();
    std::shared_ptr<CameraPoseSource> source;

    std::mutex mutex;
    std::vector<Sample> samples;
    std::vector<double> losses;
    std::vector<CameraPreviewUpdate> previews;
};

TEST(CameraPoseSource, StartErrors) {
    const CameraStartError platformError{"POSIX", 13, "Permission denied"};
    struct Case {
        std::string name;
        std::vector<CameraDevice> devices;
        State access;
        std::optional<std::string> deviceID;
        std::optional<CameraStartError> inputError;  // for kUsb
        CameraStartError expected;
        bool recoveryScheduled;
    };
    const Case cases[] = {
        {"undetermined access", {kFront, kUsb}, State::notDetermined, kUsb.id, {}, cameraAccessDeniedError(), false},
        {"denied access", {kFront, kUsb}, State::denied, std::nullopt, {}, cameraAccessDeniedError(), false},
        {"restricted access", {kFront, kUsb}, State::restricted, kUsb.id, {}, cameraAccessDeniedError(), false},
        {"unplugged camera", {kFront}, State::authorized, kUsb.id, {}, cameraNotFoundError(), true},
        {"no camera at all", {}, State::authorized, std::nullopt, {}, cameraNotFoundError(), true},
        {"device cannot be opened", {kFront, kUsb}, State::authorized, kUsb.id, platformError, platformError, true},
        {"session refuses the device", {kFront, kUsb}, State::authorized, kUsb.id, cameraOpenFailedError(),
         cameraOpenFailedError(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.devices, c.access);
        if (c.inputError) rig.session().failInput(kUsb.id, *c.inputError);
        const auto started = rig.source->start(c.deviceID);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.expected);
        EXPECT_FALSE(rig.session().isRunning());
        // Only a refused access leaves everything as it was: no jobs, no registrations.
        EXPECT_EQ(rig.scheduler.pendingCount(), c.recoveryScheduled ? 2u : 0u);  // watchdog + recovery
        EXPECT_EQ(rig.cameras->registrations(), c.recoveryScheduled ? 1 : 0);
    }
    EXPECT_EQ(cameraAccessDeniedError(),
              (CameraStartError{"Veltrin.CameraAuthorization", 1, "Veltrin no tiene acceso a la cámara"}));
    EXPECT_EQ(cameraNotFoundError(),
              (CameraStartError{"Veltrin", 1, "Cámara no encontrada", CameraStartReason::notFound}));
    EXPECT_EQ(cameraOpenFailedError(), (CameraStartError{"Veltrin", 2, "No se pudo abrir la cámara"}));
}

// The capture queue's thread, which analyses the frames, asks once for a priority above
// ordinary processes but not real-time; no other thread is raised, and a restart asks no more.
TEST(CameraPoseSource, TheAnalysisThreadAsksOnceForAnInteractivePriority) {
    auto raiser = std::make_shared<test_support::RecordingThreadPriority>();
    auto priority = std::make_shared<LeaseThreadPriority>(raiser, std::make_shared<RateLimitedLog>([](std::string_view) {}),
                                                          [](std::function<void()> work) { work(); },
                                                          ThreadPriorityKind::interactive);
    Rig rig({kFront, kUsb}, State::authorized, priority);
    ASSERT_TRUE(rig.source->start(std::nullopt));
    rig.source->stop();
    ASSERT_TRUE(rig.source->start(std::nullopt));
    rig.settle();
    ASSERT_EQ(raiser->raised().size(), 1U);
    EXPECT_NE(raiser->raised()[0], static_cast<ThreadPriorityRaising::ThreadID>(::gettid()));
    EXPECT_EQ(raiser->kinds(), std::vector{ThreadPriorityKind::interactive});
}

TEST(CameraPoseSource, PicksTheRequestedThenTheLastInstalledThenTheDefaultCamera) {
    Rig rig;
    ASSERT_TRUE(rig.source->start(std::nullopt));
    EXPECT_EQ(rig.session().inputDeviceID(), kFront.id);
    EXPECT_TRUE(rig.session().isRunning());
    rig.source->stop();
    ASSERT_TRUE(rig.source->start(kUsb.id));
    EXPECT_EQ(rig.session().inputDeviceID(), kUsb.id);
    rig.source->stop();
    ASSERT_TRUE(rig.source->start(std::nullopt));
    EXPECT_EQ(rig.session().inputDeviceID(), kUsb.id);
    EXPECT_EQ(CameraPoseSource::availableCameras(*rig.cameras), (std::vector<CameraDevice>{kFront, kUsb}));
}

TEST(CameraPoseSource, UnpluggedCameraComesUpWhenPluggedInWithoutAnotherStart) {
    Rig rig({kFront});
    ASSERT_FALSE(rig.source->start(kUsb.id));
    rig.advance(1000);  // the recovery job finds nothing and tries again later
    EXPECT_FALSE(rig.session().isRunning());
    rig.cameras->plugIn(kUsb);
    rig.settle();  // at once, not at the next one-second job
    EXPECT_EQ(rig.session().inputDeviceID(), kUsb.id);
    EXPECT_TRUE(rig.session().isRunning());
    EXPECT_EQ(rig.previewLog(), (std::vector<std::string>{"unavailable 1", "available 1"}));
    // The recovery job still pending finds the camera running and leaves it alone.
    const int installs = rig.session().setInputCalls();
    rig.advance(1000);
    EXPECT_EQ(rig.session().setInputCalls(), installs);
    EXPECT_EQ(rig.previewLog(), (std::vector<std::string>{"unavailable 1", "available 1"}));
    EXPECT_EQ(rig.scheduler.pendingCount(), 1u);  // the watchdog only
}

TEST(CameraPoseSource, CadenceKeepsAGridWithToleranceAndReanchorsAfterAStall) {
    auto every = [](double from, double step, int count) {
        std::vector<double> times;
        for (int i = 0; i < count; ++i) times.push_back(from + step * i);
        return times;
    };
    const double frame = 1000.0 / 30;
    struct Case {
        std::string name;
        bool idle;
        bool activeOverride;
        std::vector<double> frames;
        std::vector<double> analysed;
    };
    const Case cases[] = {
        {"active: every third frame", false, false, every(1000, frame, 13), every(1000, 100, 5)},
        {"idle: every tenth frame", true, false, every(1000, frame, 31), every(1000, 1000.0 / 3, 4)},
        {"override beats idle", true, true, every(1000, frame, 13), every(1000, 100, 5)},
        {"20 ms early is analysed", false, false, {1000, 1080}, {1000, 1080}},
        {"30 ms early is not", false, false, {1000, 1070}, {1000}},
        {"a 500 ms stall re-anchors", false, false, {1000, 1500, 1533, 1600}, {1000, 1500, 1600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.source->setIdle(c.idle);
        rig.source->setActiveOverride(c.activeOverride);
        ASSERT_TRUE(rig.source->start(std::nullopt));
        for (double t : c.frames) ASSERT_TRUE(rig.session().deliverFrame(t));
        const auto analysed = rig.analysedTimes();
        ASSERT_EQ(analysed.size(), c.analysed.size());
        for (std::size_t i = 0; i < analysed.size(); ++i) EXPECT_NEAR(analysed[i], c.analysed[i], 1e-6);
        // Skipped frames are never decoded.
        EXPECT_EQ(rig.session().decodeCount(), static_cast<int>(c.analysed.size()));
    }
}

TEST(CameraPoseSource, ACadenceChangeAnalysesTheNextFrameAtOnceButTheSameValueChangesNothing) {
    Rig rig;
    ASSERT_TRUE(rig.source->start(std::nullopt));
    rig.session().deliverFrame(1000);
    rig.source->setIdle(false);          // already active: the grid stays
    rig.source->setActiveOverride(false);
    rig.session().deliverFrame(1040);
    EXPECT_EQ(rig.analysedTimes(), (std::vector<double>{1000}));
    rig.source->setIdle(true);  // a change: the next frame is analysed at once
    rig.session().deliverFrame(1050);
    rig.session().deliverFrame(1300);
    rig.session().deliverFrame(1360);
    EXPECT_EQ(rig.analysedTimes(), (std::vector<double>{1000, 1050, 1360}));
}

TEST(CameraPoseSource, TheWidestFaceWithAFinitePoseBecomesTheSample) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto face = [](double x, double width) { return FaceObservation{.box = {x, 0, width, width}, .detectionScore = 1}; };
    struct Case {
        std::string name;
        std::vector<FaceObservation> faces;
        std::optional<FacePose> pose;
        bool decodes;
        std::optional<FaceObservation> measured;
        Sample expected;
    };
    const FacePose good{.yawDeg = 12, .pitchDeg = -4, .confidence = 0.8};
    const Case cases[] = {
        {"widest wins", {face(0, 80), face(1, 120), face(2, 120)}, good, true, face(1, 120),
         {PoseSample{12, -4}, 0.8, 1000}},
        {"equal widths keep the first", {face(5, 100), face(6, 100)}, good, true, face(5, 100),
         {PoseSample{12, -4}, 0.8, 1000}},
        {"no face", {}, good, true, std::nullopt, {std::nullopt, 0, 1000}},
        {"face without pose", {face(0, 90)}, std::nullopt, true, face(0, 90), {std::nullopt, 0, 1000}},
        {"non-finite yaw", {face(0, 90)}, FacePose{nan, 3, 0.9}, true, face(0, 90), {std::nullopt, 0, 1000}},
        {"non-finite pitch", {face(0, 90)}, FacePose{3, -inf, 0.9}, true, face(0, 90), {std::nullopt, 0, 1000}},
        {"undecodable frame", {face(0, 90)}, good, false, std::nullopt, {std::nullopt, 0, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.analyser->faces = c.faces;
        rig.analyser->pose = c.pose;
        ASSERT_TRUE(rig.source->start(std::nullopt));
        rig.session().deliverFrame(1000, c.decodes ? FakeCaptureSession::blankImage() : nullptr);
        ASSERT_EQ(rig.samples.size(), 1u);
        EXPECT_EQ(rig.samples[0], c.expected);
        if (c.measured) {
            ASSERT_EQ(rig.analyser->measured.size(), 1u);
            EXPECT_EQ(rig.analyser->measured[0], *c.measured);
        } else {
            EXPECT_TRUE(rig.analyser->measured.empty());
        }
    }
}

TEST(CameraPoseSource, DeliversToThePrimaryHandlerFirstThenToEachObserver) {
    Rig rig;
    std::vector<std::string> calls;
    rig.source->setOnSample([&](std::optional<PoseSample>, double, double t) { calls.push_back("primary " + std::to_string(int(t))); });
    const UuidBytes first = rig.source->addSampleObserver(
        [&](std::optional<PoseSample> pose, double confidence, double t) {
            EXPECT_EQ(pose, (PoseSample{10, -5}));
            EXPECT_EQ(confidence, 0.9);
            calls.push_back("first " + std::to_string(int(t)));
        });
    const UuidBytes second = rig.source->addSampleObserver(
        [&](std::optional<PoseSample>, double, double t) { calls.push_back("second " + std::to_string(int(t))); });
    EXPECT_NE(first, second);
    ASSERT_TRUE(rig.source->start(std::nullopt));
    rig.session().deliverFrame(1000);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "primary 1000");
    rig.source->removeSampleObserver(first);
    rig.source->removeSampleObserver(UuidBytes{});  // unknown: nothing changes
    rig.session().deliverFrame(1100);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()),
              (std::vector<std::string>{"primary 1100", "second 1100"}));
}

TEST(CameraPoseSource, LossIsReportedOncePerLossAndOnlyAfterAValidFrame) {
    Rig rig;
    ASSERT_TRUE(rig.source->start(std::nullopt));
    rig.session().emit(CameraSessionEvent::interrupted);
    rig.settle();
    EXPECT_TRUE(rig.losses.empty());  // no frame yet: nothing was operational
    rig.session().deliverFrame(std::nullopt);  // frames without a usable time are dropped
    rig.session().deliverFrame(std::numeric_limits<double>::quiet_NaN());
    rig.session().emit(CameraSessionEvent::interrupted);
    rig.settle();
    EXPECT_TRUE(rig.losses.empty());
    EXPECT_TRUE(rig.samples.empty());

    rig.session().deliverFrame(1000);
    rig.session().emit(CameraSessionEvent::interrupted);
    rig.session().emit(CameraSessionEvent::interrupted);
    rig.settle();
    EXPECT_EQ(rig.losses, (std::vector<double>{5000}));  // at the clock's reading
    rig.scheduler.advance(500);
    rig.session().deliverFrame(1100);
    rig.session().emit(CameraSessionEvent::runtimeError);
    rig.settle();
    EXPECT_EQ(rig.losses, (std::vector<double>{5000, 5500}));
    // A runtime error also reinstalls the camera at once.
    EXPECT_EQ(rig.previewLog(),
              (std::vector<std::string>{"unavailable 1", "available 1", "unavailable 2", "available 2"}));
}

TEST(CameraPoseSource, UnpluggingTheInstalledCameraIsALossAndPluggingItBackReinstallsIt) {
    Rig rig;
    ASSERT_TRUE(rig.source->start(kUsb.id));
    rig.session().deliverFrame(1000);
    rig.cameras->unplug(kFront.id);  // another camera: nothing happens
    rig.settle();
    EXPECT_TRUE(rig.losses.empty());
    EXPECT_EQ(rig.scheduler.pendingCount(), 1u);  // the watchdog only

    rig.cameras->unplug(kUsb.id);
    rig.session().stopRunning();  // the device is gone, so is the capture
    rig.settle();
    EXPECT_EQ(rig.losses.size(), 1u);
    EXPECT_EQ(rig.scheduler.pendingCount(), 2u);  // a recovery attempt is pending
    const int installs = rig.session().setInputCalls();
    rig.advance(1000);  // recovery and watchdog find no device
    EXPECT_EQ(rig.session().setInputCalls(), installs);
    EXPECT_FALSE(rig.session().isRunning());

    rig.cameras->plugIn(kUsb);
    rig.settle();
    EXPECT_EQ(rig.session().setInputCalls(), installs + 1);
    EXPECT_TRUE(rig.session().isRunning());
    EXPECT_EQ(rig.previewLog().back(), "available 2");
}

TEST(CameraPoseSource, WithdrawnAccessStopsTheCameraAndItsReturnBringsItBack) {
    Rig rig;
    ASSERT_TRUE(rig.source->start(std::nullopt));
    rig.session().deliverFrame(1000);
    rig.authorization->setState(State::denied);
    rig.session().deliverFrame(1100);  // the frame reports the loss and is dropped
    EXPECT_EQ(rig.losses, (std::vector<double>{5000}));
    EXPECT_EQ(rig.samples.size(), 1u);

    rig.advance(1000);  // the watchdog retires the preview and stops the session
    EXPECT_FALSE(rig.session().isRunning());
    EXPECT_EQ(rig.previewLog().back(), "unavailable 2");
    EXPECT_EQ(rig.losses.size(), 1u);

    rig.authorization->setState(State::authorized);
    rig.advance(1000);  // the watchdog finds recovery needed
    EXPECT_TRUE(rig.session().isRunning());
    EXPECT_EQ(rig.previewLog().back(), "available 3");
    rig.session().deliverFrame(3000);
    EXPECT_EQ(rig.samples.size(), 2u);
}

TEST(CameraPoseSource, PreviewGenerationsAdvanceOnEveryInstallationAndStop) {
    Rig rig;
    ASSERT_TRUE(rig.source->start(std::nullopt));
    std::shared_ptr<CameraPreviewHandle> first = rig.previews.back().handle();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sessionIdentifier(), rig.session().previewSource().get());
    rig.source->stop();
    EXPECT_FALSE(first->isValid());
    rig.source->stop();
    EXPECT_EQ(rig.previewLog(),
              (std::vector<std::string>{"unavailable 1", "available 1", "unavailable 2", "unavailable 3"}));
    EXPECT_FALSE(rig.session().isRunning());
    EXPECT_EQ(rig.cameras->liveRegistrations(), 0u);
    EXPECT_EQ(rig.session().liveRegistrations(), 0u);

    // Stopped: pending jobs are gone and nothing comes back by itself.
    rig.advance(5000);
    EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
    EXPECT_FALSE(rig.session().isRunning());

    // A start after stop registers the notifications again, once.
    ASSERT_TRUE(rig.source->start(std::nullopt));
    EXPECT_EQ(rig.cameras->registrations(), 2);
    EXPECT_EQ(rig.cameras->liveRegistrations(), 1u);
    EXPECT_EQ(rig.session().liveRegistrations(), 1u);
    EXPECT_EQ(rig.previewLog().back(), "available 4");
    // The watchdog ticks once a second while started.
    rig.advance(3000);
    EXPECT_EQ(rig.scheduler.pendingCount(), 1u);
}

}  // namespace
}  // namespace veltrin
