// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "VeltrinRuntime/Support/RovoriRuntimeGazeSupport.hpp"

namespace veltrin {
namespace {

using test_support::GatedPoseCameraSource;
using test_support::GazeAccess;
using test_support::gazeTestConfig;
using test_support::lookingHere;
using test_support::RecordingReportDialer;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::runOperation;
using test_support::spawnOperation;

constexpr std::uint64_t firstNamespace = std::uint64_t{1} << 32;

// A measuring runtime whose camera factory hands out manual sources, each kept for the test.
struct CameraRig {
    explicit CameraRig(RuntimeRole role = RuntimeRole::host,
                       CameraAuthorizationState authorization = CameraAuthorizationState::authorized,
                       std::function<std::shared_ptr<PoseCameraSource>()> makeCamera = {})
        : harness(options(role, authorization, std::move(makeCamera), made)) {
        GazeAccess::started(harness.state()) = true;
    }

    static RovoriRuntimeHarnessOptions options(RuntimeRole role, CameraAuthorizationState authorization,
                                               std::function<std::shared_ptr<PoseCameraSource>()> makeCamera,
                                               std::shared_ptr<std::vector<std::shared_ptr<ManualPoseCameraSource>>> made) {
        RovoriRuntimeHarnessOptions options;
        options.mode = RuntimeMode::measuring(gazeTestConfig(role));
        options.activeConfig = gazeTestConfig(role);
        options.cameraAuthorization = authorization;
        options.adjust = [makeCamera, made](RuntimeDependencies& deps) {
            if (makeCamera) {
                deps.makeCamera = makeCamera;
                return;
            }
            deps.makeCamera = [made]() -> std::shared_ptr<PoseCameraSource> {
                made->push_back(std::make_shared<ManualPoseCameraSource>());
                return made->back();
            };
        };
        return options;
    }

    RovoriRuntimeCore& runtime() { return harness.state(); }

    std::shared_ptr<std::vector<std::shared_ptr<ManualPoseCameraSource>>> made =
        std::make_shared<std::vector<std::shared_ptr<ManualPoseCameraSource>>>();
    RovoriRuntimeHarness harness;
};

std::shared_ptr<CameraPreviewHandle> previewHandle(std::uint64_t generation) {
    return std::make_shared<CameraPreviewHandle>(generation, nullptr, nullptr);
}

TEST(RovoriRuntimeCamera, AnAccessRequestBeforeStartAsksNothing) {
    CameraRig rig(RuntimeRole::host, CameraAuthorizationState::notDetermined);
    GazeAccess::started(rig.runtime()) = false;
    const auto decision = rig.harness.run(rig.harness.runtime->requestCameraAccessAndStart());
    ASSERT_TRUE(decision);
    EXPECT_EQ(*decision, (CameraAuthorizationDecision{CameraAuthorizationState::notDetermined, false}));
    EXPECT_EQ(rig.harness.cameraProvider->requestCount(), 0);
    EXPECT_TRUE(rig.made->empty());
}

TEST(RovoriRuntimeCamera, AnUndecidedAccessAsksOnceAndStartsTheCameraOnlyWhenGranted) {
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted);
        CameraRig rig(RuntimeRole::host, CameraAuthorizationState::notDetermined);
        rig.harness.cameraProvider->setAnswer(granted);
        const auto decision = rig.harness.run(rig.harness.runtime->requestCameraAccessAndStart());
        ASSERT_TRUE(decision);
        const auto expected = granted ? CameraAuthorizationState::authorized : CameraAuthorizationState::denied;
        EXPECT_EQ(*decision, (CameraAuthorizationDecision{expected, true}));
        EXPECT_EQ(rig.harness.cameraProvider->requestCount(), 1);
        EXPECT_EQ(rig.runtime().snapshot().camera.authorization, expected);
        if (granted) {
            ASSERT_EQ(rig.made->size(), 1u);
            EXPECT_TRUE(rig.made->front()->isRunning());
            EXPECT_EQ(rig.made->front()->lastStartDeviceID(), std::optional<std::string>("camera-1"));
            EXPECT_EQ(GazeAccess::camera(rig.runtime()), rig.made->front());
            EXPECT_EQ(GazeAccess::acceptedCameraGeneration(rig.runtime()), firstNamespace + 1);
            // The running source's samples reach the gaze loop.
            rig.made->front()->deliverSample(lookingHere(), 0.9, 1500);
            rig.harness.scheduler->runDue();
            EXPECT_EQ(GazeAccess::sampleSeq(rig.runtime()), 1u);
        } else {
            EXPECT_TRUE(rig.made->empty());
            EXPECT_EQ(GazeAccess::camera(rig.runtime()), nullptr);
        }
    }
}

// A permission prompt the test answers when it wants to.
class HeldCameraAuthorizationProvider final : public CameraAuthorizationProviding {
public:
    CameraAuthorizationState authorizationState() const override { return CameraAuthorizationState::notDetermined; }
    void requestAccess(std::function<void(bool granted)> completion) override {
        std::lock_guard lock(mutex);
        pending = std::move(completion);
    }
    std::function<void(bool)> takePending() {
        std::lock_guard lock(mutex);
        return std::exchange(pending, nullptr);
    }

    std::mutex mutex;
    std::function<void(bool)> pending;
};

TEST(RovoriRuntimeCamera, AnAnswerForAnotherCameraIsReturnedButNotApplied) {
    auto provider = std::make_shared<HeldCameraAuthorizationProvider>();
    auto options = CameraRig::options(RuntimeRole::host, CameraAuthorizationState::notDetermined, {},
                                      std::make_shared<std::vector<std::shared_ptr<ManualPoseCameraSource>>>());
    auto adjustCamera = options.adjust;
    options.adjust = [adjustCamera, provider](RuntimeDependencies& deps) {
        adjustCamera(deps);
        deps.cameraAuthorization = std::make_shared<CameraAuthorizationService>(provider);
    };
    RovoriRuntimeHarness harness(options);
    GazeAccess::started(harness.state()) = true;
    auto decision = std::make_shared<std::optional<CameraAuthorizationDecision>>();
    auto request = [](std::shared_ptr<RovoriRuntimeCore> runtime,
                      std::shared_ptr<std::optional<CameraAuthorizationDecision>> out) -> asio::awaitable<void> {
        *out = co_await runtime->requestCameraAccessAndStart();
    };
    auto done = spawnOperation(harness, request(harness.runtime, decision));
    std::function<void(bool)> answer;
    ASSERT_TRUE(test_support::runDueUntil(*harness.scheduler, [&] { return (answer = provider->takePending()) != nullptr; }));

    GazeAccess::cameraIDBox(harness.state())->set("camera-2");  // the configuration changed meanwhile
    answer(true);
    ASSERT_TRUE(test_support::runDueUntil(*harness.scheduler, [&] { return *done; }));
    EXPECT_EQ(*decision, (CameraAuthorizationDecision{CameraAuthorizationState::authorized, true}));
    EXPECT_EQ(GazeAccess::cameraAuthorizationState(harness.state()), CameraAuthorizationState::notDetermined);
    EXPECT_EQ(GazeAccess::camera(harness.state()), nullptr);
}

TEST(RovoriRuntimeCameraConcurrency, AStopThatOvertakesAStartUndoesItAndAcceptsNoneOfItsSamples) {
    auto source = std::make_shared<GatedPoseCameraSource>();
    GatedPoseCameraSource* raw = source.get();
    // A sample captured while the start is still under way.
    source->onStart = [raw] { raw->deliverSample(lookingHere(), 0.9, 1500); };
    CameraRig rig(RuntimeRole::host, CameraAuthorizationState::authorized, [source] { return source; });
    const auto handle = previewHandle(4);
    GazeAccess::cameraPreviewHandle(rig.runtime()) = handle;

    auto starting = spawnOperation(rig.harness, [](std::shared_ptr<RovoriRuntimeCore> runtime) -> asio::awaitable<void> {
        co_await runtime->requestCameraAccessAndStart();
    }(rig.harness.runtime));
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler, [&] { return source->entered(); }));
    auto stopping = spawnOperation(rig.harness, GazeAccess::stopCamera(rig.runtime()));
    rig.harness.scheduler->runDue();
    source->open();
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler, [&] { return *starting && *stopping; }));

    EXPECT_FALSE(source->isRunning());
    EXPECT_GE(source->stops(), 1);
    EXPECT_EQ(GazeAccess::camera(rig.runtime()), nullptr);
    EXPECT_EQ(GazeAccess::acceptedCameraGeneration(rig.runtime()), 0u);
    EXPECT_EQ(GazeAccess::cameraPreviewHandle(rig.runtime()), nullptr);
    EXPECT_FALSE(handle->isValid());
    source->deliverSample(lookingHere(), 0.9, 1600);
    rig.harness.scheduler->runDue();
    EXPECT_EQ(GazeAccess::sampleSeq(rig.runtime()), 0u);
}

TEST(RovoriRuntimeCameraConcurrency, AStopOvertakesAStartGivenNoAuthorizationGeneration) {
    // As after a resume that is paused again while the camera is still starting.
    auto source = std::make_shared<GatedPoseCameraSource>();
    CameraRig rig(RuntimeRole::host, CameraAuthorizationState::authorized, [source] { return source; });
    auto starting = spawnOperation(rig.harness, GazeAccess::startCamera(rig.runtime(), std::nullopt));
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler, [&] { return source->entered(); }));
    auto stopping = spawnOperation(rig.harness, GazeAccess::stopCamera(rig.runtime()));
    rig.harness.scheduler->runDue();
    source->open();
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler, [&] { return *starting && *stopping; }));

    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(GazeAccess::camera(rig.runtime()), nullptr);
    EXPECT_EQ(GazeAccess::acceptedCameraGeneration(rig.runtime()), 0u);
    source->deliverSample(lookingHere(), 0.9, 1600);
    rig.harness.scheduler->runDue();
    EXPECT_EQ(GazeAccess::sampleSeq(rig.runtime()), 0u);
}

TEST(RovoriRuntimeCameraConcurrency, UndoingAnOvertakenStartLeavesTheNewerStartsCameraRunning) {
    // The first source's start waits for the test; later ones start at once.
    auto sources = std::make_shared<std::vector<std::shared_ptr<GatedPoseCameraSource>>>();
    auto first = std::make_shared<GatedPoseCameraSource>();
    CameraRig rig(RuntimeRole::host, CameraAuthorizationState::authorized, [sources, first] {
        auto source = sources->empty() ? first : std::make_shared<GatedPoseCameraSource>();
        if (source != first) source->open();
        sources->push_back(source);
        return source;
    });
    auto request = [](std::shared_ptr<RovoriRuntimeCore> runtime) -> asio::awaitable<void> {
        co_await runtime->requestCameraAccessAndStart();
    };
    auto firstRequest = spawnOperation(rig.harness, request(rig.harness.runtime));
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler, [&] { return first->entered(); }));
    // A second request while the first start is under way starts the camera again.
    auto secondRequest = spawnOperation(rig.harness, request(rig.harness.runtime));
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler, [&] {
        return GazeAccess::cameraAuthorizationGeneration(rig.runtime()) == 2;
    }));
    first->open();
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler, [&] { return *firstRequest && *secondRequest; }));

    ASSERT_EQ(sources->size(), 2u);
    const auto& newest = sources->back();
    EXPECT_TRUE(newest->isRunning());
    EXPECT_FALSE(first->isRunning());
    EXPECT_EQ(GazeAccess::camera(rig.runtime()), newest);
    newest->deliverSample(lookingHere(), 0.9, 1500);
    rig.harness.scheduler->runDue();
    EXPECT_EQ(GazeAccess::sampleSeq(rig.runtime()), 1u);
}

TEST(RovoriRuntimeCameraConcurrency, AStartRightAfterAStopKeepsItsFailure) {
    // The second source fails to start.
    auto working = std::make_shared<ManualPoseCameraSource>();
    auto failing = std::make_shared<ManualPoseCameraSource>();
    failing->setStartError(CameraStartError{"v4l2", 2, "Cámara no encontrada"});
    auto handedOut = std::make_shared<int>(0);
    CameraRig rig(RuntimeRole::host, CameraAuthorizationState::authorized,
                  [working, failing, handedOut]() -> std::shared_ptr<PoseCameraSource> {
                      return (*handedOut)++ == 0 ? working : failing;
                  });
    RovoriRuntimeCore& runtime = rig.runtime();
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::startCamera(runtime, std::nullopt)));
    ASSERT_EQ(GazeAccess::camera(runtime), working);
    auto stopping = spawnOperation(rig.harness, GazeAccess::stopCamera(runtime));
    auto starting = spawnOperation(rig.harness, GazeAccess::startCamera(runtime, std::nullopt));
    rig.harness.scheduler->runDue();  // both are now asked of the worker, the stop first
    // The start's failure is stored before the stop's continuation runs on the main executor.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!GazeAccess::latestCameraFailureAtMs(runtime)->get() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(GazeAccess::latestCameraFailureAtMs(runtime)->get());
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler, [&] { return *stopping && *starting; }));
    EXPECT_EQ(GazeAccess::camera(runtime), failing);
    EXPECT_EQ(GazeAccess::cameraFailedAtMs(runtime), 1000);
    EXPECT_EQ(runtime.snapshot().camera.lifecycle, CameraLifecycle::failed);
}

TEST(RovoriRuntimeCamera, AFailingStartIsOneLossAndTheFailureTimeNeverMovesBack) {
    auto source = std::make_shared<ManualPoseCameraSource>();
    source->setStartError(CameraStartError{"v4l2", 16, "Device or resource busy"});
    CameraRig rig(RuntimeRole::satellite, CameraAuthorizationState::authorized, [source] { return source; });
    auto dialer = std::make_shared<RecordingReportDialer>();
    GazeAccess::dialer(rig.runtime()) = dialer;

    ASSERT_TRUE(rig.harness.run(rig.harness.runtime->requestCameraAccessAndStart()));
    rig.harness.scheduler->runDue();
    RovoriRuntimeCore& runtime = rig.runtime();
    EXPECT_EQ(GazeAccess::cameraFailedAtMs(runtime), 1000);
    EXPECT_EQ(GazeAccess::camera(runtime), source);  // kept: it may recover by itself
    EXPECT_EQ(runtime.snapshot().camera.lifecycle, CameraLifecycle::failed);
    ASSERT_EQ(dialer->sent().size(), 1u);  // one loss, told to the host at once
    EXPECT_FALSE(dialer->sent().front().report.cameraOperational);

    const std::uint64_t generation = GazeAccess::acceptedCameraGeneration(runtime);
    rig.harness.post(RuntimeEvent::cameraLost(500, generation));
    EXPECT_EQ(GazeAccess::cameraFailedAtMs(runtime), 1000);
    rig.harness.post(RuntimeEvent::cameraLost(2000, generation));
    EXPECT_EQ(GazeAccess::cameraFailedAtMs(runtime), 2000);
}

TEST(RovoriRuntimeCamera, AFailedStartCarriesItsCauseToTheSnapshotUntilTheNextStart) {
    for (const CameraStartError& error : {
             CameraStartError{"POSIX", 16, "Device or resource busy", CameraStartReason::busy},
             CameraStartError{"POSIX", 13, "Permission denied", CameraStartReason::accessDenied},
             CameraStartError{"POSIX", 2, "No such file or directory", CameraStartReason::notFound},
             CameraStartError{"POSIX", 5, "Input/output error", CameraStartReason::other},
         }) {
        SCOPED_TRACE(error.localizedDescription);
        auto source = std::make_shared<ManualPoseCameraSource>();
        source->setStartError(error);
        CameraRig rig(RuntimeRole::host, CameraAuthorizationState::authorized, [source] { return source; });
        RovoriRuntimeCore& runtime = rig.runtime();
        ASSERT_TRUE(rig.harness.run(rig.harness.runtime->requestCameraAccessAndStart()));
        rig.harness.scheduler->runDue();
        EXPECT_EQ(runtime.snapshot().camera.lifecycle, CameraLifecycle::failed);
        EXPECT_EQ(runtime.snapshot().camera.startError, error);
        // A later loss of the same camera keeps the cause it failed with.
        rig.harness.post(RuntimeEvent::cameraLost(2000, GazeAccess::acceptedCameraGeneration(runtime)));
        EXPECT_EQ(runtime.snapshot().camera.startError, error);

        // A stopped camera is idle and names no cause; a start that succeeds shows none either.
        source->setStartError(std::nullopt);
        ASSERT_TRUE(runOperation(rig.harness, GazeAccess::stopCamera(runtime)));
        GazeAccess::publish(runtime);
        EXPECT_EQ(runtime.snapshot().camera.lifecycle, CameraLifecycle::idle);
        EXPECT_EQ(runtime.snapshot().camera.startError, std::nullopt);
        ASSERT_TRUE(runOperation(rig.harness, GazeAccess::startCamera(runtime, std::nullopt)));
        GazeAccess::publish(runtime);
        EXPECT_EQ(runtime.snapshot().camera.lifecycle, CameraLifecycle::starting);
        EXPECT_EQ(runtime.snapshot().camera.startError, std::nullopt);
    }
}

TEST(RovoriRuntimeCameraConcurrency, EventGenerationsAreTheWorkerNamespaceAboveTheWorkerGeneration) {
    CameraRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::startCamera(runtime, std::nullopt)));
    EXPECT_EQ(GazeAccess::acceptedCameraGeneration(runtime), firstNamespace + 1);
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::stopCamera(runtime)));
    EXPECT_EQ(GazeAccess::acceptedCameraGeneration(runtime), 0u);
    EXPECT_EQ(GazeAccess::camera(runtime), nullptr);
    EXPECT_FALSE(rig.made->front()->isRunning());
    // The same worker: only the low half moves.
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::startCamera(runtime, std::nullopt)));
    EXPECT_EQ(GazeAccess::acceptedCameraGeneration(runtime), firstNamespace + 3);

    // A new worker (after forgetting) takes the next namespace.
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::stopCamera(runtime)));
    GazeAccess::cameraWorker(runtime).reset();
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::startCamera(runtime, std::nullopt)));
    EXPECT_EQ(GazeAccess::acceptedCameraGeneration(runtime), (std::uint64_t{2} << 32) + 1);

    // Namespaces wrap to 1, never 0.
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::stopCamera(runtime)));
    GazeAccess::cameraWorker(runtime).reset();
    GazeAccess::nextCameraWorkerNamespace(runtime) = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::startCamera(runtime, std::nullopt)));
    EXPECT_EQ(GazeAccess::cameraWorkerNamespace(runtime), std::numeric_limits<std::uint64_t>::max() << 32);
    EXPECT_EQ(GazeAccess::nextCameraWorkerNamespace(runtime), 1u);
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::stopCamera(runtime)));
}

TEST(RovoriRuntimeCamera, AStartIsRefusedWithoutAccessAndStaleWhenTheRequestWasOvertaken) {
    CameraRig denied(RuntimeRole::host, CameraAuthorizationState::denied);
    ASSERT_TRUE(runOperation(denied.harness, GazeAccess::startCamera(denied.runtime(), std::nullopt)));
    EXPECT_TRUE(denied.made->empty());

    // A start under an authorization generation that moved on is undone.
    CameraRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    const std::uint64_t stale = GazeAccess::cameraAuthorizationGeneration(runtime);
    GazeAccess::cameraAuthorizationGeneration(runtime) = stale + 1;
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::startCamera(runtime, stale)));
    ASSERT_EQ(rig.made->size(), 1u);
    EXPECT_FALSE(rig.made->front()->isRunning());
    EXPECT_EQ(GazeAccess::camera(runtime), nullptr);
    EXPECT_EQ(GazeAccess::acceptedCameraGeneration(runtime), 0u);
}

TEST(RovoriRuntimeCamera, PreviewUpdatesApplyByGeneration) {
    struct Step {
        bool available;
        std::uint64_t generation;
        bool invalidated = false;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // The step whose handle is held at the end (-1: none), and the generation kept.
        int heldStep;
        std::uint64_t generation;
    };
    const Case cases[] = {
        {"a handle is held", {{true, 2}}, 0, 2},
        {"an older unavailable does not clear it", {{true, 2}, {false, 1}}, 0, 2},
        {"unavailable of the same generation clears it", {{true, 2}, {false, 2}}, -1, 2},
        {"an older handle is ignored", {{true, 3}, {true, 2}}, 0, 3},
        {"a newer handle replaces it", {{true, 3}, {true, 5}}, 1, 5},
        {"the same generation is applied", {{true, 3}, {true, 3}}, 1, 3},
        {"an invalidated handle clears it", {{true, 3}, {true, 4, true}}, -1, 4},
        {"a handle older than an unavailable is ignored", {{false, 6}, {true, 5}}, -1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraRig rig;
        std::vector<std::shared_ptr<CameraPreviewHandle>> handles;
        for (const Step& step : c.steps) {
            if (step.available) {
                handles.push_back(previewHandle(step.generation));
                if (step.invalidated) handles.back()->invalidateAndDetachSynchronously();
                GazeAccess::preview(rig.runtime(), CameraPreviewUpdate::available(handles.back()));
            } else {
                handles.push_back(nullptr);
                GazeAccess::preview(rig.runtime(), CameraPreviewUpdate::unavailable(step.generation));
            }
        }
        const auto expected = c.heldStep < 0 ? nullptr : handles[static_cast<std::size_t>(c.heldStep)];
        EXPECT_EQ(GazeAccess::cameraPreviewHandle(rig.runtime()), expected);
        EXPECT_EQ(rig.runtime().snapshot().cameraPreview, expected);
        EXPECT_EQ(GazeAccess::cameraPreviewGeneration(rig.runtime()), c.generation);
    }
}

TEST(RovoriRuntimeCamera, ALossResetsLocalEvidenceAndASatelliteReportsItAtOnce) {
    CameraRig rig(RuntimeRole::satellite);
    RovoriRuntimeCore& runtime = rig.runtime();
    auto dialer = std::make_shared<RecordingReportDialer>();
    GazeAccess::dialer(runtime) = dialer;
    GazeAccess::acceptedCameraGeneration(runtime) = 7;
    rig.harness.post(RuntimeEvent::cameraSample(lookingHere(), 0.9, 1100, 7));
    ASSERT_EQ(dialer->sent().size(), 1u);
    ASSERT_TRUE(dialer->sent().back().report.cameraOperational);

    rig.harness.cameraProvider->setState(CameraAuthorizationState::denied);
    rig.harness.post(RuntimeEvent::cameraLost(1200, 7));
    ASSERT_EQ(dialer->sent().size(), 2u);
    EXPECT_FALSE(dialer->sent().back().report.cameraOperational);
    EXPECT_EQ(GazeAccess::lastClass(runtime), std::nullopt);
    EXPECT_EQ(GazeAccess::scorer(runtime).confidence(), 0);
    EXPECT_EQ(GazeAccess::localFPS(runtime), 0);
    EXPECT_EQ(GazeAccess::cameraAuthorizationState(runtime), CameraAuthorizationState::denied);
    // The same source's later samples count again once they are newer than the loss.
    rig.harness.post(RuntimeEvent::cameraSample(lookingHere(), 0.9, 1201, 7));
    EXPECT_TRUE(GazeAccess::localCameraOK(runtime));
}

}  // namespace
}  // namespace veltrin
