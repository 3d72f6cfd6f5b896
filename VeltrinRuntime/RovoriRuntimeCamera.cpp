#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <asio/use_awaitable.hpp>

#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/OneShotValue.hpp"

// The camera runs under one serial worker. Its make and teardown steps run on the worker's
// queue and reach the runtime only through the event funnel and the three locked boxes; the
// source's own `start` and `stop` wait for its capture queue, so only the worker's queue calls
// them, and the main executor only awaits the worker's turns (it never blocks on the queue).

namespace veltrin {

namespace {

// The worker's installed source and the worker generation it was made under, read in one
// consistent view off the main executor (the readings wait for the worker's queue).
struct CameraWorkerReading {
    std::shared_ptr<PoseCameraSource> source;
    std::uint64_t generation = 0;
};

template <typename Worker>
CameraWorkerReading readCameraWorkerConsistently(const Worker& worker) {
    while (true) {
        const std::uint64_t before = worker.currentGeneration();
        auto resource = worker.currentResource();
        // A turn that ran between the two readings moved the generation: read again.
        if (worker.currentGeneration() == before) return {resource.value_or(nullptr), before};
    }
}

// Asks the service (which may ask the user) and resolves `answer` with its decision.
void askCameraAuthorization(const CameraAuthorizationService& service,
                            std::shared_ptr<OneShotValue<CameraAuthorizationDecision>> answer) {
    service.requestAuthorizationIfNeeded(
        [answer = std::move(answer)](CameraAuthorizationDecision decision) { answer->resolve(decision); });
}

}  // namespace

asio::awaitable<CameraAuthorizationDecision> RovoriRuntimeCore::requestCameraAccessAndStart() {
    auto keepAlive = shared_from_this();
    if (!started || mode_.kind() == RuntimeMode::Case::stopping || !deps.cameraAuthorization) {
        co_return CameraAuthorizationDecision{cameraAuthorizationState, false};
    }
    const std::uint64_t token = ++cameraAuthorizationGeneration;
    const std::optional<std::string> cameraID = cameraIDBox->get();

    // The service may ask the user and answer on any thread.
    auto answer = std::make_shared<OneShotValue<CameraAuthorizationDecision>>();
    std::shared_ptr<CameraAuthorizationService> service = deps.cameraAuthorization;
    // Borrows the locals, which outlive the wait (runDetached's closures must not own).
    auto ask = [&service, &answer] { askCameraAuthorization(*service, answer); };
    co_await runDetached(ask);
    const CameraAuthorizationDecision decision = co_await answer->value(asio::use_awaitable);

    // A newer request, a stop or a change of camera overtook this one: the answer is not applied.
    if (token != cameraAuthorizationGeneration || mode_.kind() == RuntimeMode::Case::stopping ||
        cameraIDBox->get() != cameraID) {
        co_return decision;
    }
    cameraAuthorizationState = decision.state;
    publishSnapshot();
    if (cameraAuthorizationState == CameraAuthorizationState::authorized && !camera) {
        co_await startCamera(token);
    }
    co_return decision;
}

asio::awaitable<void> RovoriRuntimeCore::startCamera(std::optional<std::uint64_t> authorizationGeneration) {
    auto keepAlive = shared_from_this();
    if (journalClosureTimedOut || cameraAuthorizationState != CameraAuthorizationState::authorized ||
        mode_.kind() == RuntimeMode::Case::stopping) {
        co_return;
    }
    if (!cameraWorker) {
        cameraWorkerNamespace = nextCameraWorkerNamespace << 32;
        nextCameraWorkerNamespace = nextCameraWorkerNamespace == std::numeric_limits<std::uint64_t>::max()
                                        ? 1
                                        : nextCameraWorkerNamespace + 1;
        const std::uint64_t workerNamespace = cameraWorkerNamespace;
        // Captures copies, never the runtime: the worker may outlive it.
        auto make = [dependencies = deps, events = funnel, cameraIDs = cameraIDBox,
                     previews = latestCameraPreviewUpdate, failures = latestCameraFailureAtMs,
                     startErrors = latestCameraStartError, workerNamespace](std::uint64_t workerGeneration) -> std::optional<std::shared_ptr<PoseCameraSource>> {
            if (!dependencies.makeCamera) return std::nullopt;
            std::shared_ptr<PoseCameraSource> source = dependencies.makeCamera();
            if (!source) return std::nullopt;
            const std::uint64_t generation = workerNamespace + workerGeneration;
            source->setOnSample([events, generation](std::optional<PoseSample> pose, double confidence,
                                                     double capturedAtMs) {
                events->emit(RuntimeEvent::cameraSample(pose, confidence, capturedAtMs, generation));
            });
            source->setOnDeviceLost([events, generation](double failedAtMs) {
                events->emit(RuntimeEvent::cameraLost(failedAtMs, generation));
            });
            source->setOnPreviewUpdate([events, previews, generation](const CameraPreviewUpdate& update) {
                previews->set(update);
                events->emit(RuntimeEvent::cameraPreview(update, generation));
            });
            if (auto started = source->start(cameraIDs->get()); !started) {
                // The source stays installed; its failure is reported as a loss with its cause.
                const double failedAtMs = dependencies.clock ? dependencies.clock() : 0;
                startErrors->set(started.error());
                failures->set(failedAtMs);
                events->emit(RuntimeEvent::cameraStartFailed(failedAtMs, started.error(), generation));
            }
            return source;
        };
        auto teardown = [](std::shared_ptr<PoseCameraSource> source) {
            source->setOnSample({});
            source->setOnDeviceLost({});
            source->setOnPreviewUpdate({});
            source->stop();
        };
        cameraWorker = std::make_shared<CameraWorker>("veltrin.camera.worker", std::move(make), std::move(teardown));
    }
    cameraFailedAtMs = -std::numeric_limits<double>::infinity();
    cameraStartError.reset();
    localCameraOK = false;

    const std::shared_ptr<CameraWorker> worker = cameraWorker;
    const std::uint64_t workerNamespace = cameraWorkerNamespace;
    latestCameraPreviewUpdate->set(std::nullopt);
    latestCameraStartError->set(std::nullopt);
    latestCameraFailureAtMs->set(std::nullopt);
    cameraPreviewGeneration = 0;

    const std::uint64_t request = ++cameraWorkerRequestSequence;
    co_await worker->start(asio::use_awaitable);
    auto read = [&worker] { return readCameraWorkerConsistently(*worker); };
    const CameraWorkerReading reading = co_await runDetached(read);

    // A stop or start of the camera asked for meanwhile overtakes this start, given generation or not.
    const bool current = cameraWorker == worker && request == cameraWorkerRequestSequence &&
                         mode_.kind() != RuntimeMode::Case::stopping && cameraAuthorizationState == CameraAuthorizationState::authorized &&
                         (!authorizationGeneration || *authorizationGeneration == cameraAuthorizationGeneration);
    if (current) {
        camera = reading.source;
        acceptedCameraGeneration = workerNamespace + reading.generation;
        if (const std::optional<double> failedAtMs = latestCameraFailureAtMs->get()) {
            handleCameraLost(*failedAtMs, latestCameraStartError->get());
        }
        if (const std::optional<CameraPreviewUpdate> update = latestCameraPreviewUpdate->get()) {
            applyCameraPreview(*update);
        }
        co_return;
    }
    // Stale: undo what this start did, unless a newer start or stop of the same worker was
    // asked for meanwhile (the worker then ends as that one asks).
    detachCameraPreview();
    const bool newerRequest = cameraWorker == worker && request != cameraWorkerRequestSequence;
    if (!newerRequest) co_await worker->stop(asio::use_awaitable);
}

asio::awaitable<void> RovoriRuntimeCore::stopCamera() {
    auto keepAlive = shared_from_this();
    ++cameraAuthorizationGeneration;
    acceptedCameraGeneration = 0;
    detachCameraPreview();
    const std::uint64_t request = ++cameraWorkerRequestSequence;
    if (const std::shared_ptr<CameraWorker> worker = cameraWorker) co_await worker->stop(asio::use_awaitable);
    // A start asked for meanwhile emptied the boxes itself and may have filled them since.
    if (request == cameraWorkerRequestSequence) {
        latestCameraPreviewUpdate->set(std::nullopt);
        latestCameraStartError->set(std::nullopt);
        latestCameraFailureAtMs->set(std::nullopt);
    }
    camera.reset();
    resetCameraLiveness();
}

void RovoriRuntimeCore::resetCameraLiveness() {
    localCameraOK = false;
    acceptedFrameTimestampsMs.clear();
    localFPS = 0;
}

void RovoriRuntimeCore::detachCameraPreview() {
    if (!cameraPreviewHandle) return;
    std::shared_ptr<CameraPreviewHandle> handle = std::exchange(cameraPreviewHandle, nullptr);
    publishSnapshot();
    // On the main executor the handle detaches its layers directly.
    handle->invalidateAndDetachSynchronously();
}

void RovoriRuntimeCore::handleCameraLost(double failedAtMs, std::optional<CameraStartError> startError) {
    cameraFailedAtMs = std::max(cameraFailedAtMs, failedAtMs);
    if (startError) cameraStartError = std::move(startError);
    resetCameraLiveness();
    // Access may have been withdrawn.
    if (deps.cameraAuthorization) cameraAuthorizationState = deps.cameraAuthorization->currentState();
    scorer = GazeScorer(5);
    lastClass.reset();
    lastClassChangeAtMs = 0;
    evidenceClock.reset("local", std::nullopt);
    // The host learns at once that this camera is gone.
    if (role == RuntimeRole::satellite) satelliteTick();
    publishSnapshot();
}

void RovoriRuntimeCore::applyCameraPreview(const CameraPreviewUpdate& update) {
    if (const auto* unavailable = std::get_if<CameraPreviewUpdate::Unavailable>(&update.value)) {
        if (unavailable->generation < cameraPreviewGeneration) return;
        cameraPreviewGeneration = unavailable->generation;
        cameraPreviewHandle.reset();
    } else {
        const std::shared_ptr<CameraPreviewHandle> handle = update.handle();
        if (!handle || handle->generation() < cameraPreviewGeneration) return;
        cameraPreviewGeneration = handle->generation();
        cameraPreviewHandle = handle->isValid() ? handle : nullptr;
    }
    publishSnapshot();
}

}  // namespace veltrin
