#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include "Platform/Camera/GrabbingCaptureSession.hpp"
#include "VeltrinRuntime/Camera/CameraCapture.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"

namespace veltrin::test {

// A camera's video node as a V4L2 driver keeps it: the handle opened for capture owns the
// node (it set the format and holds the buffers it streams into) until it is closed, and
// opening the node for capture while another handle owns it fails with the driver's EBUSY,
// which the live opener reports as "No se pudo abrir la cámara", the session left without
// input. Unplugging ends every handle's stream; a replugged camera is a new device, so
// handles from before it count no more.
//
// Frames: with `autoFrames` every grab returns a new frame after a few milliseconds, its
// capture time 100 ms after the last; otherwise a grab waits for frames the test queues.
class FakeVideoNode : public std::enable_shared_from_this<FakeVideoNode> {
public:
    explicit FakeVideoNode(CameraDevice device, bool autoFrames = true)
        : device_(std::move(device)), autoFrames_(autoFrames) {}

    const CameraDevice& device() const { return device_; }

    bool isPlugged() const {
        std::lock_guard lock(mutex_);
        return plugged_;
    }
    void setPlugged(bool plugged) {
        std::lock_guard lock(mutex_);
        if (plugged == plugged_) return;
        plugged_ = plugged;
        ++generation_;
        owner_ = nullptr;
        openHandles_ = 0;
        changed_.notify_all();
    }
    // Open handles of the plugged device.
    int openHandles() const {
        std::lock_guard lock(mutex_);
        return openHandles_;
    }
    // Waits (with a generous bound) until `count` handles are open; whether they are.
    bool waitForOpenHandles(int count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return openHandles_ == count; });
    }
    // Opens refused because another handle owned the node.
    int busyRefusals() const {
        std::lock_guard lock(mutex_);
        return busyRefusals_;
    }
    // The streaming handle's next grab fails, as a read error would; the device stays.
    void failNextGrab() {
        std::lock_guard lock(mutex_);
        failNextGrab_ = true;
        changed_.notify_all();
    }
    // Frames that are ready at once, oldest first.
    void queueFrames(const std::vector<double>& captureTimesMs) {
        std::lock_guard lock(mutex_);
        ready_.insert(ready_.end(), captureTimesMs.begin(), captureTimesMs.end());
        changed_.notify_all();
    }
    std::size_t readyFrames() const {
        std::lock_guard lock(mutex_);
        return ready_.size();
    }
    // Each thread that grabbed from the node, with its nice level at its last grab.
    std::map<pid_t, int> grabbingThreads() const {
        std::lock_guard lock(mutex_);
        return grabbingThreads_;
    }

    // Opens the node as the live opener does.
    std::expected<std::unique_ptr<FrameGrabber>, GrabberOpenFailure> open() {
        std::lock_guard lock(mutex_);
        if (!plugged_) return std::unexpected(GrabberOpenFailure{posixCameraStartError(ENODEV), true});
        if (owner_) {
            ++busyRefusals_;
            return std::unexpected(GrabberOpenFailure{cameraOpenFailedError(), false});
        }
        ++openHandles_;
        auto handle = std::make_unique<Handle>(shared_from_this(), generation_);
        owner_ = handle.get();
        return handle;
    }

private:
    class Handle final : public FrameGrabber {
    public:
        Handle(std::shared_ptr<FakeVideoNode> node, int generation) : node_(std::move(node)), generation_(generation) {}
        ~Handle() override {
            std::lock_guard lock(node_->mutex_);
            if (node_->generation_ != generation_) return;
            --node_->openHandles_;
            if (node_->owner_ == this) node_->owner_ = nullptr;
            node_->changed_.notify_all();
        }

        GrabResult grab() override {
            const int nice = ::getpriority(PRIO_PROCESS, 0);
            std::unique_lock lock(node_->mutex_);
            node_->grabbingThreads_[::gettid()] = nice;
            if (auto failed = failure()) return *failed;
            if (node_->autoFrames_) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                lock.lock();
                if (auto failed = failure()) return *failed;
                node_->autoTimeMs_ += 100;
                return GrabResult{GrabResult::Kind::frame, node_->autoTimeMs_};
            }
            node_->changed_.wait(lock, [&] { return !node_->ready_.empty() || failing(); });
            if (auto failed = failure()) return *failed;
            return takeReady();
        }

        std::optional<GrabResult> grabIfReady() override {
            std::lock_guard lock(node_->mutex_);
            if (failing() || node_->ready_.empty()) return std::nullopt;
            return takeReady();
        }

        std::shared_ptr<const CameraImage> retrieve() override {
            return std::make_shared<const CameraImage>(CameraImage{4, 4, 1, std::vector<std::uint8_t>(16)});
        }

    private:
        // Under the node's lock.
        bool failing() const {
            return node_->generation_ != generation_ || !node_->plugged_ || node_->failNextGrab_;
        }
        std::optional<GrabResult> failure() {
            if (!failing()) return std::nullopt;
            if (node_->generation_ == generation_) node_->failNextGrab_ = false;
            return GrabResult{GrabResult::Kind::failed, std::nullopt};
        }
        GrabResult takeReady() {
            const double t = node_->ready_.front();
            node_->ready_.pop_front();
            return GrabResult{GrabResult::Kind::frame, t};
        }

        std::shared_ptr<FakeVideoNode> node_;
        const int generation_;
    };

    const CameraDevice device_;
    const bool autoFrames_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool plugged_ = true;
    int generation_ = 0;
    int openHandles_ = 0;
    int busyRefusals_ = 0;
    const Handle* owner_ = nullptr;
    bool failNextGrab_ = false;
    std::deque<double> ready_;
    std::map<pid_t, int> grabbingThreads_;
    double autoTimeMs_ = 1000;
};

// The cameras of the machine as video nodes: sessions are GrabbingCaptureSessions that
// open the nodes; plugging emits the device events.
class FakeVideoNodeSystem final : public CameraCaptureSystem {
public:
    explicit FakeVideoNodeSystem(std::vector<std::shared_ptr<FakeVideoNode>> nodes) : nodes_(std::move(nodes)) {}

    std::vector<CameraDevice> devices() const override {
        std::vector<CameraDevice> devices;
        for (const auto& node : nodes_) {
            if (node->isPlugged()) devices.push_back(node->device());
        }
        return devices;
    }
    std::optional<CameraDevice> defaultDevice() const override {
        auto all = devices();
        if (all.empty()) return std::nullopt;
        return all.front();
    }
    std::optional<CameraDevice> device(std::string_view id) const override {
        for (const auto& d : devices()) {
            if (d.id == id) return d;
        }
        return std::nullopt;
    }
    bool isConnected(std::string_view id) const override { return device(id).has_value(); }
    std::shared_ptr<CameraCaptureSession> makeSession() override {
        return std::make_shared<GrabbingCaptureSession>(
            [nodes = nodes_](const CameraDevice& device) -> std::expected<std::unique_ptr<FrameGrabber>, GrabberOpenFailure> {
                for (const auto& node : nodes) {
                    if (node->device().id == device.id) return node->open();
                }
                return std::unexpected(GrabberOpenFailure{posixCameraStartError(ENODEV), true});
            });
    }
    std::unique_ptr<CameraObservation> observeDevices(std::function<void(const CameraDeviceEvent&)> handler) override {
        std::lock_guard lock(mutex_);
        handlers_.push_back(std::move(handler));
        return std::make_unique<CameraObservation>();
    }

    void plugIn(FakeVideoNode& node) {
        node.setPlugged(true);
        emit({CameraDeviceEventKind::connected, node.device().id});
    }
    void unplug(FakeVideoNode& node) {
        node.setPlugged(false);
        emit({CameraDeviceEventKind::disconnected, node.device().id});
    }

private:
    void emit(const CameraDeviceEvent& event) {
        std::vector<std::function<void(const CameraDeviceEvent&)>> handlers;
        {
            std::lock_guard lock(mutex_);
            handlers = handlers_;
        }
        for (const auto& handler : handlers) handler(event);
    }

    const std::vector<std::shared_ptr<FakeVideoNode>> nodes_;
    std::mutex mutex_;
    std::vector<std::function<void(const CameraDeviceEvent&)>> handlers_;
};

}  // namespace veltrin::test
