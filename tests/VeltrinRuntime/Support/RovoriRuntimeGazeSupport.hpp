#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RovoriMetrics/Journal.hpp"
#include "VeltrinRuntime/JournalWriting.hpp"
#include "VeltrinRuntime/ManualPoseCameraSource.hpp"
#include "VeltrinRuntime/PoseCameraSourceHandlers.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"

namespace veltrin {

struct RovoriRuntimeGazeTag;

// What the camera, gaze-loop and measurement tests read and drive inside the runtime.
template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeGazeTag> {
#define VELTRIN_GAZE_TEST_FIELD(name) \
    static auto& name(RovoriRuntimeCore& r) { return r.name; }
    VELTRIN_GAZE_TEST_FIELD(started)
    VELTRIN_GAZE_TEST_FIELD(mode_)
    VELTRIN_GAZE_TEST_FIELD(role)
    VELTRIN_GAZE_TEST_FIELD(classifier)
    VELTRIN_GAZE_TEST_FIELD(validationClassifier)
    VELTRIN_GAZE_TEST_FIELD(scorer)
    VELTRIN_GAZE_TEST_FIELD(lastSampleAtMs)
    VELTRIN_GAZE_TEST_FIELD(sampleSeq)
    VELTRIN_GAZE_TEST_FIELD(localCameraOK)
    VELTRIN_GAZE_TEST_FIELD(lastClass)
    VELTRIN_GAZE_TEST_FIELD(lastClassChangeAtMs)
    VELTRIN_GAZE_TEST_FIELD(cameraFailedAtMs)
    VELTRIN_GAZE_TEST_FIELD(evidenceClock)
    VELTRIN_GAZE_TEST_FIELD(selfLocked)
    VELTRIN_GAZE_TEST_FIELD(acceptedFrameTimestampsMs)
    VELTRIN_GAZE_TEST_FIELD(localFPS)
    VELTRIN_GAZE_TEST_FIELD(cameraAuthorizationState)
    VELTRIN_GAZE_TEST_FIELD(cameraAuthorizationGeneration)
    VELTRIN_GAZE_TEST_FIELD(cameraPreviewHandle)
    VELTRIN_GAZE_TEST_FIELD(cameraPreviewGeneration)
    VELTRIN_GAZE_TEST_FIELD(remote)
    VELTRIN_GAZE_TEST_FIELD(linkUp)
    VELTRIN_GAZE_TEST_FIELD(lastSwitchDecisionID)
    VELTRIN_GAZE_TEST_FIELD(lastSwitchDecisionAtMs)
    VELTRIN_GAZE_TEST_FIELD(lastDecisionMarked)
    VELTRIN_GAZE_TEST_FIELD(pingSentAt)
    VELTRIN_GAZE_TEST_FIELD(measurementSessionOpen)
    VELTRIN_GAZE_TEST_FIELD(lastMeasurementHeartbeatAtMs)
    VELTRIN_GAZE_TEST_FIELD(journalHalted)
    VELTRIN_GAZE_TEST_FIELD(measurementActivationPending)
    VELTRIN_GAZE_TEST_FIELD(lastError)
    VELTRIN_GAZE_TEST_FIELD(healthSeqOut)
    VELTRIN_GAZE_TEST_FIELD(journal)
    VELTRIN_GAZE_TEST_FIELD(journalReport)
    VELTRIN_GAZE_TEST_FIELD(cameraWorker)
    VELTRIN_GAZE_TEST_FIELD(camera)
    VELTRIN_GAZE_TEST_FIELD(dialer)
    VELTRIN_GAZE_TEST_FIELD(acceptedCameraGeneration)
    VELTRIN_GAZE_TEST_FIELD(nextCameraWorkerNamespace)
    VELTRIN_GAZE_TEST_FIELD(cameraWorkerNamespace)
    VELTRIN_GAZE_TEST_FIELD(remoteHealthExpiryToken)
    VELTRIN_GAZE_TEST_FIELD(remoteHealthExpiryGeneration)
    VELTRIN_GAZE_TEST_FIELD(journalFailureStopGeneration)
    VELTRIN_GAZE_TEST_FIELD(journalFailureCameraStopDone)
    VELTRIN_GAZE_TEST_FIELD(cameraIDBox)
    VELTRIN_GAZE_TEST_FIELD(latestCameraFailureAtMs)
#undef VELTRIN_GAZE_TEST_FIELD

    static void sample(RovoriRuntimeCore& r, std::optional<PoseSample> pose, double confidence, double atMs) {
        r.handleCameraSample(pose, confidence, atMs);
    }
    static void recordFrame(RovoriRuntimeCore& r, double atMs) { r.recordAcceptedFrame(atMs); }
    static void cameraLost(RovoriRuntimeCore& r, double atMs) { r.handleCameraLost(atMs); }
    static void preview(RovoriRuntimeCore& r, const CameraPreviewUpdate& update) { r.applyCameraPreview(update); }
    static void publish(RovoriRuntimeCore& r) { r.publishSnapshot(); }
    static asio::awaitable<void> startCamera(RovoriRuntimeCore& r, std::optional<std::uint64_t> generation) {
        return r.startCamera(generation);
    }
    static asio::awaitable<void> stopCamera(RovoriRuntimeCore& r) { return r.stopCamera(); }
    static GazeReport makeReport(RovoriRuntimeCore& r, double now, bool forceNotReady) {
        return r.makeSatelliteReport(now, forceNotReady);
    }
    static void satelliteTick(RovoriRuntimeCore& r) { r.satelliteTick(); }
    static asio::awaitable<void> publishNotReady(RovoriRuntimeCore& r, double timeoutMs) {
        return r.publishSatelliteNotReady(timeoutMs);
    }
    static void report(RovoriRuntimeCore& r, const GazeReport& report, double arrivalAtMs) {
        r.handleReport(report, arrivalAtMs);
    }
    static void expiryFired(RovoriRuntimeCore& r, std::uint64_t generation, double observedAtMs) {
        r.remoteHealthExpiryFired(generation, observedAtMs);
    }
    static void linkState(RovoriRuntimeCore& r, bool up, std::uint64_t generation) { r.handleLinkState(up, generation); }
    static void resetGaze(RovoriRuntimeCore& r) { r.resetGazeState(); }
    static void updateSession(RovoriRuntimeCore& r, bool ready, double nowMs) { r.updateMeasurementSession(ready, nowMs); }
    static bool append(RovoriRuntimeCore& r, const JournalEntry& entry) { return r.appendJournal(entry); }
    static void journalFailure(RovoriRuntimeCore& r, const std::string& message) { r.handleJournalFailure(message); }
};

}  // namespace veltrin

namespace veltrin::test_support {

using GazeAccess = RovoriRuntimeTestAccess<RovoriRuntimeGazeTag>;

// A configuration in force with a calibration (calibrationA): yaw 10, pitch 5 looks at this
// computer's screens, pitch -30 is neutral, yaw 60 looks away.
inline ActiveConfig gazeTestConfig(RuntimeRole role) {
    ActiveConfig config;
    config.role = role;
    config.port = 50123;
    config.cameraID = "camera-1";
    config.calibration = configuration_test::calibrationA();
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    return config;
}
inline PoseSample lookingHere() { return PoseSample{10, 5}; }
inline PoseSample lookingAway() { return PoseSample{60, 5}; }
inline PoseSample lookingAtKeyboard() { return PoseSample{0, -30}; }

// The satellite's end of the link as the gaze loop uses it: records what is sent; enqueued
// reports complete when the test says so (or at once with `completeEnqueuedAtOnce`).
class RecordingReportDialer final : public ReportDialing {
public:
    struct Sent {
        GazeReport report;
        std::optional<double> ageMeasuredAtMs;
    };
    struct Enqueued {
        GazeReport report;
        double timeoutMs = 0;
        std::optional<double> ageMeasuredAtMs;
        std::function<void(bool)> completion;
    };

    void setOnLinkStateChange(LinkStateChangeHandler) override {}
    void setOnSessionContext(SessionContextHandler) override {}
    void setOnControlMessage(ControlMessageHandler) override {}
    void setOnReliableInputControl(ReliableInputControlHandler) override {}
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler) override {}
    void setOnConnectivityEvent(std::function<void(const TransportConnectivityEvent&)>) override {}
    void connect(const ServiceEndpoint&) override {}
    void connect(const std::string&, std::uint16_t) override {}
    void send(const GazeReport& report, std::optional<double> ageMeasuredAtMs) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({report, ageMeasuredAtMs});
    }
    void enqueue(const GazeReport& report, double timeoutMs, std::optional<double> ageMeasuredAtMs,
                 std::function<void(bool)> completion) override {
        bool now = false;
        {
            std::lock_guard lock(mutex_);
            enqueued_.push_back({report, timeoutMs, ageMeasuredAtMs, completion});
            now = completeEnqueuedAtOnce;
        }
        if (now && completion) completion(true);
    }
    void sendControl(const ControlMessage&, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void sendReliableInput(const ReliableInputControl&, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void disconnect(std::function<void()> completion) override {
        if (completion) completion();
    }

    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<Enqueued> enqueued() const {
        std::lock_guard lock(mutex_);
        return enqueued_;
    }

    bool completeEnqueuedAtOnce = true;

private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
    std::vector<Enqueued> enqueued_;
};

// A journal in memory that fails every append from the moment the test says so.
class RecordingJournalWriter final : public JournalWriting {
public:
    std::expected<void, JournalError> append(const JournalEntry& entry) override {
        ++attempts;
        if (failing) return std::unexpected(JournalError(JournalFileError{"write", 28}));
        entries.push_back(entry);
        return {};
    }

    std::vector<JournalEntry> entries;
    int attempts = 0;
    bool failing = false;
};

// A camera whose start waits until the test opens the gate, so a test can act while a
// start is under way; `onStart` runs inside the start, before the wait.
class GatedPoseCameraSource final : public PoseCameraSourceHandlers {
public:
    std::expected<void, CameraStartError> start(const std::optional<std::string>&) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            entered_ = true;
            hook = onStart;
        }
        changed_.notify_all();
        if (hook) hook();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
        running_ = true;
        return {};
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        running_ = false;
        ++stops_;
    }
    void setIdle(bool) override {}
    void setActiveOverride(bool) override {}

    using PoseCameraSourceHandlers::deliverSample;

    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool entered() const {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    bool isRunning() const {
        std::lock_guard lock(mutex_);
        return running_;
    }
    int stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }

    std::function<void()> onStart;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
    bool running_ = false;
    int stops_ = 0;
};

// Starts a runtime operation as a task on the main executor without waiting for it; the
// flag turns true once it has ended.
inline std::shared_ptr<bool> spawnOperation(RovoriRuntimeHarness& harness, asio::awaitable<void> operation) {
    auto done = std::make_shared<bool>(false);
    auto task = [](asio::awaitable<void> inner, std::shared_ptr<bool> ended) -> asio::awaitable<void> {
        co_await std::move(inner);
        *ended = true;
    };
    asio::co_spawn(MainExecutorAsioAdapter(*harness.scheduler), task(std::move(operation), done), asio::detached);
    return done;
}

// Runs a runtime operation without a result to its end; false when it did not end in time.
inline bool runOperation(RovoriRuntimeHarness& harness, asio::awaitable<void> operation) {
    auto done = spawnOperation(harness, std::move(operation));
    return runDueUntil(*harness.scheduler, [&] { return *done; });
}

}  // namespace veltrin::test_support
