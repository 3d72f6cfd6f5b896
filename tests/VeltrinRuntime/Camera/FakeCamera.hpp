#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Camera/CameraCapture.hpp"
#include "VeltrinRuntime/Camera/FaceAnalysing.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

namespace veltrin::test {

// Registrations that count how many are alive.
class CountedObservation final : public CameraObservation {
public:
    explicit CountedObservation(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {}
    ~CountedObservation() override { onEnd_(); }

private:
    std::function<void()> onEnd_;
};

// A capture session driven by the test: frames are delivered by hand, synchronously on
// the session's frame queue.
class FakeCaptureSession final : public CameraCaptureSession {
public:
    std::shared_ptr<CameraPreviewSource> previewSource() const override { return preview_; }

    std::expected<void, CameraStartError> setInput(const CameraDevice& device) override {
        std::lock_guard lock(mutex_);
        ++setInputCalls_;
        if (auto it = inputErrors_.find(device.id); it != inputErrors_.end()) {
            if (it->second.domain == "Veltrin") input_.reset();  // refused by the session
            return std::unexpected(it->second);
        }
        input_ = device.id;
        return {};
    }
    std::optional<std::string> inputDeviceID() const override {
        std::lock_guard lock(mutex_);
        return input_;
    }
    void startRunning() override {
        std::lock_guard lock(mutex_);
        running_ = input_.has_value();
    }
    void stopRunning() override {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    bool isRunning() const override {
        std::lock_guard lock(mutex_);
        return running_;
    }
    void setFrameHandler(SerialQueue& queue, std::function<void(CameraFrame&)> handler) override {
        std::lock_guard lock(mutex_);
        queue_ = &queue;
        handler_ = std::move(handler);
    }
    std::unique_ptr<CameraObservation> observeEvents(std::function<void(CameraSessionEvent)> handler) override {
        std::lock_guard lock(mutex_);
        const int key = nextKey_++;
        eventHandlers_[key] = std::move(handler);
        ++registrations_;
        return std::make_unique<CountedObservation>([this, key] {
            std::lock_guard inner(mutex_);
            eventHandlers_.erase(key);
        });
    }

    // Delivers one frame if the session runs; returns whether it did. The image is
    // decoded only if the source asks.
    bool deliverFrame(std::optional<double> captureTimeMs, std::shared_ptr<const CameraImage> image = blankImage()) {
        SerialQueue* queue = nullptr;
        std::function<void(CameraFrame&)> handler;
        {
            std::lock_guard lock(mutex_);
            if (!running_) return false;
            queue = queue_;
            handler = handler_;
        }
        Frame frame(captureTimeMs, std::move(image), *this);
        queue->sync([&] { handler(frame); });
        return true;
    }
    void emit(CameraSessionEvent event) {
        std::vector<std::function<void(CameraSessionEvent)>> handlers;
        {
            std::lock_guard lock(mutex_);
            for (auto& [key, handler] : eventHandlers_) handlers.push_back(handler);
        }
        for (auto& handler : handlers) handler(event);
    }
    // Makes setInput fail for that device with that error.
    void failInput(const std::string& deviceID, CameraStartError error) {
        std::lock_guard lock(mutex_);
        inputErrors_[deviceID] = std::move(error);
    }
    void clearInputFailures() {
        std::lock_guard lock(mutex_);
        inputErrors_.clear();
    }
    int decodeCount() const {
        std::lock_guard lock(mutex_);
        return decodes_;
    }
    int setInputCalls() const {
        std::lock_guard lock(mutex_);
        return setInputCalls_;
    }
    int registrations() const {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    std::size_t liveRegistrations() const {
        std::lock_guard lock(mutex_);
        return eventHandlers_.size();
    }

    static std::shared_ptr<const CameraImage> blankImage() {
        return std::make_shared<const CameraImage>(CameraImage{4, 4, 1, std::vector<std::uint8_t>(16)});
    }

private:
    class Frame final : public CameraFrame {
    public:
        Frame(std::optional<double> t, std::shared_ptr<const CameraImage> image, FakeCaptureSession& session)
            : t_(t), image_(std::move(image)), session_(session) {}
        std::optional<double> captureTimeMs() const override { return t_; }
        std::shared_ptr<const CameraImage> decode() override {
            std::lock_guard lock(session_.mutex_);
            ++session_.decodes_;
            return image_;
        }

    private:
        std::optional<double> t_;
        std::shared_ptr<const CameraImage> image_;
        FakeCaptureSession& session_;
    };

    mutable std::mutex mutex_;
    std::shared_ptr<CameraPreviewSource> preview_ = std::make_shared<CameraPreviewSource>();
    std::optional<std::string> input_;
    bool running_ = false;
    SerialQueue* queue_ = nullptr;
    std::function<void(CameraFrame&)> handler_;
    std::map<int, std::function<void(CameraSessionEvent)>> eventHandlers_;
    std::map<std::string, CameraStartError> inputErrors_;
    int nextKey_ = 0;
    int decodes_ = 0;
    int setInputCalls_ = 0;
    int registrations_ = 0;
};

// Cameras the test plugs in and out.
class FakeCameraSystem final : public CameraCaptureSystem {
public:
    explicit FakeCameraSystem(std::vector<CameraDevice> devices) : devices_(std::move(devices)) {}

    std::vector<CameraDevice> devices() const override {
        std::lock_guard lock(mutex_);
        return devices_;
    }
    std::optional<CameraDevice> defaultDevice() const override {
        std::lock_guard lock(mutex_);
        if (devices_.empty()) return std::nullopt;
        return devices_.front();
    }
    std::optional<CameraDevice> device(std::string_view id) const override {
        std::lock_guard lock(mutex_);
        for (const auto& d : devices_) {
            if (d.id == id) return d;
        }
        return std::nullopt;
    }
    bool isConnected(std::string_view id) const override { return device(id).has_value(); }
    std::shared_ptr<CameraCaptureSession> makeSession() override {
        std::lock_guard lock(mutex_);
        return session_;
    }
    std::unique_ptr<CameraObservation> observeDevices(std::function<void(const CameraDeviceEvent&)> handler) override {
        std::lock_guard lock(mutex_);
        const int key = nextKey_++;
        handlers_[key] = std::move(handler);
        ++registrations_;
        return std::make_unique<CountedObservation>([this, key] {
            std::lock_guard inner(mutex_);
            handlers_.erase(key);
        });
    }

    void plugIn(const CameraDevice& device) {
        {
            std::lock_guard lock(mutex_);
            devices_.push_back(device);
        }
        emit({CameraDeviceEventKind::connected, device.id});
    }
    void unplug(const std::string& id) {
        {
            std::lock_guard lock(mutex_);
            std::erase_if(devices_, [&](const CameraDevice& d) { return d.id == id; });
        }
        emit({CameraDeviceEventKind::disconnected, id});
    }
    FakeCaptureSession& session() { return *session_; }
    int registrations() const {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    std::size_t liveRegistrations() const {
        std::lock_guard lock(mutex_);
        return handlers_.size();
    }

private:
    void emit(const CameraDeviceEvent& event) {
        std::vector<std::function<void(const CameraDeviceEvent&)>> handlers;
        {
            std::lock_guard lock(mutex_);
            for (auto& [key, handler] : handlers_) handlers.push_back(handler);
        }
        for (auto& handler : handlers) handler(event);
    }

    mutable std::mutex mutex_;
    std::vector<CameraDevice> devices_;
    std::shared_ptr<FakeCaptureSession> session_ = std::make_shared<FakeCaptureSession>();
    std::map<int, std::function<void(const CameraDeviceEvent&)>> handlers_;
    int nextKey_ = 0;
    int registrations_ = 0;
};

// Face analysis that answers what the test scripted: by default one face with a pose.
class ScriptedFaceAnalyser final : public FaceAnalysing {
public:
    std::vector<FaceObservation> faces{FaceObservation{.box = {0, 0, 100, 100}, .detectionScore = 1}};
    std::optional<FacePose> pose = FacePose{.yawDeg = 10, .pitchDeg = -5, .confidence = 0.9};
    std::vector<FaceObservation> measured;
    int detections = 0;

    std::vector<FaceObservation> detectFaces(const CameraImage&) override {
        ++detections;
        return faces;
    }
    std::optional<FacePose> measurePose(const CameraImage&, const FaceObservation& face) override {
        measured.push_back(face);
        return pose;
    }
};

// The camera's one-shot jobs on a manual scheduler: they run when the test advances it.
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

}  // namespace veltrin::test
