#include "VeltrinRuntime/CameraPoseSource.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "Toolkit/Uuid.hpp"

namespace veltrin {

CameraStartError cameraAccessDeniedError() {
    return CameraStartError{"Veltrin.CameraAuthorization", 1, "Veltrin no tiene acceso a la cámara"};
}

CameraStartError cameraNotFoundError() {
    return CameraStartError{"Veltrin", 1, "Cámara no encontrada", CameraStartReason::notFound};
}

CameraStartError cameraOpenFailedError() { return CameraStartError{"Veltrin", 2, "No se pudo abrir la cámara"}; }

CameraStartError posixCameraStartError(int error) {
    CameraStartReason reason = CameraStartReason::other;
    switch (error) {
        case EBUSY: reason = CameraStartReason::busy; break;
        case EACCES:
        case EPERM: reason = CameraStartReason::accessDenied; break;
        case ENODEV:
        case ENOENT: reason = CameraStartReason::notFound; break;
        default: break;
    }
    return CameraStartError{"POSIX", error, std::strerror(error), reason};
}

namespace {

// One-shot jobs on the capture queue's own timers.
class QueueJobScheduler final : public CameraJobScheduler {
public:
    explicit QueueJobScheduler(SerialQueue& queue) : queue_(queue) {}
    std::shared_ptr<void> scheduleOnce(double delayMs, std::function<void()> job) override {
        const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double, std::milli>(std::max(delayMs, 0.0)));
        return queue_.schedule(delay, std::nullopt, std::move(job));
    }

private:
    SerialQueue& queue_;
};

}  // namespace

std::shared_ptr<CameraPoseSource> CameraPoseSource::create(CameraPoseSourceDependencies dependencies) {
    std::shared_ptr<CameraPoseSource> source(new CameraPoseSource(std::move(dependencies)));
    source->prepare();
    return source;
}

CameraPoseSource::CameraPoseSource(CameraPoseSourceDependencies dependencies)
    : dependencies_(std::move(dependencies)),
      clock_(dependencies_.clock ? dependencies_.clock : liveRuntimeClock()),
      queue_("veltrin.camera"),
      session_(dependencies_.cameras->makeSession()),
      jobs_(dependencies_.jobs ? dependencies_.jobs : std::make_shared<QueueJobScheduler>(queue_)) {}

void CameraPoseSource::prepare() {
    // A busy machine would otherwise leave the analysis of a turn a frame or more behind.
    if (auto priority = dependencies_.analysisPriority) {
        queue_.async([priority] { priority->askForThisThread("the camera's analysis"); });
    }
    std::weak_ptr<CameraPoseSource> weak = weak_from_this();
    session_->setFrameHandler(queue_, [weak](CameraFrame& frame) {
        if (auto self = weak.lock()) self->handleFrame(frame);
    });
}

CameraPoseSource::~CameraPoseSource() {
    queue_.sync([this] {
        notificationTokens_.clear();
        recoveryJob_.reset();
        watchdogJob_.reset();
        session_->stopRunning();
    });
    queue_.shutdown();
}

std::vector<CameraDevice> CameraPoseSource::availableCameras(const CameraCaptureSystem& cameras) {
    return cameras.devices();
}

// MARK: operations

std::expected<void, CameraStartError> CameraPoseSource::start(const std::optional<std::string>& deviceID) {
    std::expected<void, CameraStartError> result = std::unexpected(cameraOpenFailedError());
    queue_.sync([&] { result = startOnQueue(deviceID); });
    return result;
}

void CameraPoseSource::stop() {
    queue_.sync([this] { stopOnQueue(); });
}

void CameraPoseSource::setIdle(bool idle) {
    {
        std::lock_guard lock(cadenceLock_);
        if (idleRequested_ == idle) return;
        idleRequested_ = idle;
    }
    std::weak_ptr<CameraPoseSource> weak = weak_from_this();
    queue_.async([weak] {
        if (auto self = weak.lock()) self->nextProcessAtMs_ = 0;
    });
}

void CameraPoseSource::setActiveOverride(bool active) {
    {
        std::lock_guard lock(cadenceLock_);
        if (activeOverride_ == active) return;
        activeOverride_ = active;
    }
    std::weak_ptr<CameraPoseSource> weak = weak_from_this();
    queue_.async([weak] {
        if (auto self = weak.lock()) self->nextProcessAtMs_ = 0;
    });
}

void CameraPoseSource::waitForQueuedWork() {
    queue_.sync([] {});
}

// MARK: capture queue

bool CameraPoseSource::isAuthorized() const {
    return dependencies_.authorization->authorizationState() == CameraAuthorizationState::authorized;
}

std::expected<void, CameraStartError> CameraPoseSource::startOnQueue(const std::optional<std::string>& deviceID) {
    if (!isAuthorized()) return std::unexpected(cameraAccessDeniedError());
    requestedDeviceID_ = deviceID;
    recoveryEnabled_ = true;
    if (notificationTokens_.empty()) registerObservations();
    scheduleWatchdog();

    const std::optional<std::string> wanted = requestedDeviceID_ ? requestedDeviceID_ : currentDeviceID_;
    const std::optional<CameraDevice> device =
        wanted ? dependencies_.cameras->device(*wanted) : dependencies_.cameras->defaultDevice();
    CameraStartError error = cameraNotFoundError();
    if (device) {
        auto installed = install(*device);
        if (installed) {
            session_->startRunning();
            publishPreview();
            return {};
        }
        error = installed.error();
    }
    scheduleRecovery();
    return std::unexpected(error);
}

void CameraPoseSource::stopOnQueue() {
    recoveryEnabled_ = false;
    recoveryScheduled_ = false;
    healthWatchdogScheduled_ = false;
    recoveryJob_.reset();
    watchdogJob_.reset();
    retirePreview();
    session_->stopRunning();
    notificationTokens_.clear();
    ++observationGeneration_;
}

std::expected<void, CameraStartError> CameraPoseSource::install(const CameraDevice& device) {
    retirePreview();
    auto installed = session_->setInput(device);
    if (!installed) return installed;
    currentDeviceID_ = device.id;
    nextProcessAtMs_ = 0;
    return {};
}

void CameraPoseSource::retirePreview() {
    ++previewGeneration_;  // wraps from the largest value to 0
    auto handle = std::exchange(previewHandle_, nullptr);
    if (auto handler = onPreviewUpdate()) handler(CameraPreviewUpdate::unavailable(previewGeneration_));
    if (handle) handle->invalidateAndDetachSynchronously();
}

void CameraPoseSource::publishPreview() {
    previewHandle_ =
        std::make_shared<CameraPreviewHandle>(previewGeneration_, session_->previewSource(), dependencies_.mainThread);
    if (auto handler = onPreviewUpdate()) handler(CameraPreviewUpdate::available(previewHandle_));
}

void CameraPoseSource::handleFrame(CameraFrame& frame) {
    if (!isAuthorized()) {
        reportDeviceLoss(clock_());
        return;
    }
    const std::optional<double> captured = frame.captureTimeMs();
    if (!captured || !std::isfinite(*captured)) return;
    const double t = *captured;
    sourceOperational_ = true;

    double interval = activeIntervalMs;
    {
        std::lock_guard lock(cadenceLock_);
        if (!activeOverride_ && idleRequested_) interval = idleIntervalMs;
    }
    if (nextProcessAtMs_ == 0) nextProcessAtMs_ = t;
    const double tolerance = std::min(interval / 4, maximumToleranceMs);
    if (nextProcessAtMs_ > t + tolerance) return;
    nextProcessAtMs_ = (t - nextProcessAtMs_ > 2 * interval) ? t + interval : nextProcessAtMs_ + interval;

    const std::shared_ptr<const CameraImage> image = frame.decode();
    std::optional<FacePose> pose;
    if (image) {
        const std::vector<FaceObservation> faces = dependencies_.analyser->detectFaces(*image);
        const FaceObservation* widest = nullptr;
        for (const FaceObservation& face : faces) {
            if (!widest || face.box.width > widest->box.width) widest = &face;
        }
        if (widest) pose = dependencies_.analyser->measurePose(*image, *widest);
    }
    if (pose && std::isfinite(pose->yawDeg) && std::isfinite(pose->pitchDeg)) {
        const double confidence = std::isfinite(pose->confidence) ? pose->confidence : 0.0;
        deliverSample(PoseSample{.yawDeg = pose->yawDeg, .pitchDeg = pose->pitchDeg}, confidence, t);
    } else {
        deliverSample(std::nullopt, 0, t);
    }
}

void CameraPoseSource::reportDeviceLoss(double atMs) {
    nextProcessAtMs_ = 0;
    if (!sourceOperational_) return;
    sourceOperational_ = false;
    if (auto handler = onDeviceLost()) handler(atMs);
}

std::shared_ptr<void> CameraPoseSource::scheduleJob(void (CameraPoseSource::*job)()) {
    std::weak_ptr<CameraPoseSource> weak = weak_from_this();
    return jobs_->scheduleOnce(healthIntervalMs, [weak, job] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_.sync([&] { (self.get()->*job)(); });
    });
}

void CameraPoseSource::scheduleWatchdog() {
    if (!recoveryEnabled_ || healthWatchdogScheduled_) return;
    healthWatchdogScheduled_ = true;
    watchdogJob_ = scheduleJob(&CameraPoseSource::watchdogTick);
}

void CameraPoseSource::scheduleRecovery() {
    if (!recoveryEnabled_ || recoveryScheduled_) return;
    recoveryScheduled_ = true;
    recoveryJob_ = scheduleJob(&CameraPoseSource::recoveryJobFired);
}

void CameraPoseSource::recoveryJobFired() {
    recoveryScheduled_ = false;
    attemptRecovery(std::nullopt, true, true);
}

bool CameraPoseSource::recoveryNeeded() const {
    const std::optional<std::string> input = session_->inputDeviceID();
    return !input || !dependencies_.cameras->isConnected(*input) || !session_->isRunning();
}

void CameraPoseSource::attemptRecovery(std::optional<CameraDevice> preferred, bool force, bool keepRunningInput) {
    if (!recoveryEnabled_ || !isAuthorized() || !(force || recoveryNeeded())) return;
    std::optional<CameraDevice> device = std::move(preferred);
    if (!device) {
        if (requestedDeviceID_) {
            device = dependencies_.cameras->device(*requestedDeviceID_);
        } else if (currentDeviceID_) {
            device = dependencies_.cameras->device(*currentDeviceID_);
        } else {
            device = dependencies_.cameras->defaultDevice();
        }
    }
    if (!device) {
        scheduleRecovery();
        return;
    }
    // Something else (the watchdog, a plugged-in camera) may have brought the camera back
    // since the job was scheduled: reinstalling a healthy running input would only
    // interrupt it.
    if (keepRunningInput && session_->inputDeviceID() == device->id && session_->isRunning()) return;
    if (!install(*device)) {
        scheduleRecovery();
        return;
    }
    if (!session_->isRunning()) session_->startRunning();
    publishPreview();
}

void CameraPoseSource::watchdogTick() {
    healthWatchdogScheduled_ = false;
    if (!recoveryEnabled_) return;
    if (!isAuthorized()) {
        reportDeviceLoss(clock_());
        if (previewHandle_ || session_->isRunning()) {
            retirePreview();
            if (session_->isRunning()) session_->stopRunning();
        }
    } else if (recoveryNeeded()) {
        attemptRecovery(std::nullopt, true);
    }
    scheduleWatchdog();
}

void CameraPoseSource::registerObservations() {
    // The handlers run on any thread: they only hop onto the capture queue, and the work
    // is dropped once these registrations have ended.
    std::weak_ptr<CameraPoseSource> weak = weak_from_this();
    const std::uint64_t generation = observationGeneration_;
    auto hop = [weak, generation](auto work) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_.async([weak, generation, work = std::move(work)] {
            auto source = weak.lock();
            if (!source || source->observationGeneration_ != generation) return;
            work(*source);
        });
    };
    notificationTokens_.push_back(dependencies_.cameras->observeDevices([hop](const CameraDeviceEvent& event) {
        hop([event](CameraPoseSource& source) { source.handleDeviceEvent(event); });
    }));
    notificationTokens_.push_back(session_->observeEvents([hop](CameraSessionEvent event) {
        hop([event](CameraPoseSource& source) { source.handleSessionEvent(event); });
    }));
}

void CameraPoseSource::handleDeviceEvent(const CameraDeviceEvent& event) {
    switch (event.kind) {
        case CameraDeviceEventKind::disconnected:
            if (currentDeviceID_ && event.deviceID == *currentDeviceID_) {
                reportDeviceLoss(clock_());
                scheduleRecovery();
            }
            break;
        case CameraDeviceEventKind::connected: {
            std::optional<std::string> wanted = requestedDeviceID_ ? requestedDeviceID_ : currentDeviceID_;
            if (!wanted) {
                if (auto fallback = dependencies_.cameras->defaultDevice()) wanted = fallback->id;
            }
            if (!wanted || event.deviceID != *wanted) break;
            if (auto device = dependencies_.cameras->device(event.deviceID)) attemptRecovery(std::move(device), true);
            break;
        }
    }
}

void CameraPoseSource::handleSessionEvent(CameraSessionEvent event) {
    switch (event) {
        case CameraSessionEvent::interrupted:
            reportDeviceLoss(clock_());
            break;
        case CameraSessionEvent::interruptionEnded:
            attemptRecovery(std::nullopt, true);
            break;
        case CameraSessionEvent::runtimeError:
            reportDeviceLoss(clock_());
            attemptRecovery(std::nullopt, true);
            break;
    }
}

}  // namespace veltrin
