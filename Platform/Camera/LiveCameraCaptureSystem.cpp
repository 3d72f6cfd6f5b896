#include "Platform/Camera/LiveCameraCaptureSystem.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <opencv2/videoio.hpp>

#include "Platform/Camera/CameraImageConversion.hpp"
#include "Platform/Camera/GrabbingCaptureSession.hpp"
#include "Platform/Camera/OrdinaryNiceLevel.hpp"
#include "Platform/Camera/V4L2DeviceIdentity.hpp"
#include "Platform/Camera/V4L2Nodes.hpp"
#include "Toolkit/HostClock.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"

namespace veltrin {

double captureTimeFromBufferTimestamp(double bufferMs, double grabbedAtMs) {
    if (std::isfinite(bufferMs) && bufferMs > 0 && bufferMs <= grabbedAtMs + 1 && grabbedAtMs - bufferMs < 1000) {
        return bufferMs;
    }
    return grabbedAtMs;
}

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kFramesPerSecond = 30;
// How long asking for a ready frame may wait: a millisecond, far below a frame's 33 ms.
constexpr std::int64_t kReadyPollNs = 1'000'000;

// One V4L2 camera opened with OpenCV: grab() dequeues a buffer, retrieve() decodes it.
class V4L2Grabber final : public FrameGrabber {
public:
    bool open(const std::string& devnode, const std::string& id) {
        try {
            if (!capture_.open(devnode, cv::CAP_V4L2)) return false;
            capture_.set(cv::CAP_PROP_FRAME_WIDTH, kWidth);
            capture_.set(cv::CAP_PROP_FRAME_HEIGHT, kHeight);
            capture_.set(cv::CAP_PROP_FPS, kFramesPerSecond);
            const int width = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH));
            const int height = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT));
            const double fps = capture_.get(cv::CAP_PROP_FPS);
            if (width != kWidth || height != kHeight || std::abs(fps - kFramesPerSecond) > 0.5) {
                // The camera keeps its own format, as when it refuses a frame rate.
                std::printf("camera %s captures %dx%d at %.1f frames per second\n", id.c_str(), width, height, fps);
            }
            return capture_.isOpened();
        } catch (const std::exception&) {
            return false;
        }
    }

    GrabResult grab() override {
        try {
            if (!capture_.grab()) return GrabResult{GrabResult::Kind::failed, std::nullopt};
            return grabbedFrame();
        } catch (const std::exception&) {
            return GrabResult{GrabResult::Kind::failed, std::nullopt};
        }
    }

    // OpenCV's wait for ready streams grabs a buffer the driver has already filled; with a
    // time-out of a millisecond (0 would wait for ever) it is close to a poll.
    std::optional<GrabResult> grabIfReady() override {
        try {
            std::vector<int> ready;
            if (!cv::VideoCapture::waitAny({capture_}, ready, kReadyPollNs) || ready.empty()) return std::nullopt;
            return grabbedFrame();
        } catch (const std::exception&) {
            return std::nullopt;  // the next grab reports a failing device
        }
    }

    std::shared_ptr<const CameraImage> retrieve() override {
        try {
            cv::Mat frame;
            if (!capture_.retrieve(frame)) return nullptr;
            auto image = cameraImageFromMat(frame);
            return image ? std::make_shared<const CameraImage>(std::move(*image)) : nullptr;
        } catch (const std::exception&) {
            return nullptr;
        }
    }

private:
    GrabResult grabbedFrame() {
        const double grabbedAt = hostTimeMilliseconds();
        const double stamp = capture_.get(cv::CAP_PROP_POS_MSEC);
        return GrabResult{GrabResult::Kind::frame, captureTimeFromBufferTimestamp(stamp, grabbedAt)};
    }

    cv::VideoCapture capture_;
};

std::expected<std::unique_ptr<FrameGrabber>, GrabberOpenFailure> openV4L2Camera(const CameraDevice& device) {
    std::optional<std::string> devnode;
    for (const V4L2Camera& camera : enumerateV4L2Cameras()) {
        if (camera.device.id == device.id) devnode = camera.devnode;
    }
    if (!devnode) return std::unexpected(GrabberOpenFailure{posixCameraStartError(ENODEV), true});
    // Opening the node first gives the system's own error (no permission, busy, gone).
    const int fd = ::open(devnode->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(GrabberOpenFailure{posixCameraStartError(errno), true});
    ::close(fd);
    auto grabber = std::make_unique<V4L2Grabber>();
    if (!grabber->open(*devnode, device.id)) return std::unexpected(GrabberOpenFailure{cameraOpenFailedError(), false});
    return grabber;
}

}  // namespace

struct LiveCameraCaptureSystem::Observers {
    std::mutex mutex;
    int nextKey = 0;
    std::map<int, std::function<void(const CameraDeviceEvent&)>> handlers;
};

namespace {

class DeviceObservation final : public CameraObservation {
public:
    DeviceObservation(std::weak_ptr<LiveCameraCaptureSystem::Observers> observers, int key)
        : observers_(std::move(observers)), key_(key) {}
    ~DeviceObservation() override {
        if (auto observers = observers_.lock()) {
            std::lock_guard lock(observers->mutex);
            observers->handlers.erase(key_);
        }
    }

private:
    std::weak_ptr<LiveCameraCaptureSystem::Observers> observers_;
    int key_;
};

struct MonitorDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

}  // namespace

std::shared_ptr<LiveCameraCaptureSystem> LiveCameraCaptureSystem::create() {
    return std::shared_ptr<LiveCameraCaptureSystem>(new LiveCameraCaptureSystem());
}

LiveCameraCaptureSystem::LiveCameraCaptureSystem() : observers_(std::make_shared<Observers>()) {}

LiveCameraCaptureSystem::~LiveCameraCaptureSystem() {
    if (monitor_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
        if (monitor_->get_id() == std::this_thread::get_id()) {
            monitor_->detach();
        } else {
            monitor_->join();
        }
    }
    if (stopFd_ >= 0) ::close(stopFd_);
}

void LiveCameraCaptureSystem::remember(const std::vector<CameraDevice>& devices,
                                       const std::vector<std::string>& devnodes) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < devices.size(); ++i) idByDevnode_[devnodes[i]] = devices[i].id;
}

std::vector<CameraDevice> LiveCameraCaptureSystem::devices() const {
    std::vector<CameraDevice> devices;
    std::vector<std::string> devnodes;
    for (V4L2Camera& camera : enumerateV4L2Cameras()) {
        devices.push_back(std::move(camera.device));
        devnodes.push_back(std::move(camera.devnode));
    }
    remember(devices, devnodes);
    return devices;
}

std::optional<CameraDevice> LiveCameraCaptureSystem::defaultDevice() const {
    auto all = devices();
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<CameraDevice> LiveCameraCaptureSystem::device(std::string_view id) const {
    for (CameraDevice& device : devices()) {
        if (device.id == id) return std::move(device);
    }
    return std::nullopt;
}

bool LiveCameraCaptureSystem::isConnected(std::string_view id) const { return device(id).has_value(); }

std::shared_ptr<CameraCaptureSession> LiveCameraCaptureSystem::makeSession() {
    return std::make_shared<GrabbingCaptureSession>(openV4L2Camera);
}

std::unique_ptr<CameraObservation> LiveCameraCaptureSystem::observeDevices(
    std::function<void(const CameraDeviceEvent&)> handler) {
    int key = 0;
    {
        std::lock_guard lock(observers_->mutex);
        key = observers_->nextKey++;
        observers_->handlers.emplace(key, std::move(handler));
    }
    bool monitoring = false;
    {
        std::lock_guard lock(mutex_);
        monitoring = monitor_.has_value();
    }
    // Remember the present cameras first, so that a removal can be named.
    if (!monitoring) (void)devices();
    {
        std::lock_guard lock(mutex_);
        startMonitorLocked();
    }
    return std::make_unique<DeviceObservation>(observers_, key);
}

void LiveCameraCaptureSystem::startMonitorLocked() {
    if (monitor_) return;
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) return;
    monitor_.emplace([this, fd = stopFd_] { monitor(fd); });
}

void LiveCameraCaptureSystem::monitor(int stopFd) {
    // Started from the capture queue, which may run raised.
    takeOrdinaryNiceLevel();
    std::unique_ptr<udev, MonitorDeleter> context(udev_new());
    if (!context) return;
    std::unique_ptr<udev_monitor, MonitorDeleter> events(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!events) return;  // no udev events here (a container): cameras are then not hot-plugged
    udev_monitor_filter_add_match_subsystem_devtype(events.get(), "video4linux", nullptr);
    if (udev_monitor_enable_receiving(events.get()) < 0) return;
    const int eventFd = udev_monitor_get_fd(events.get());
    while (true) {
        pollfd fds[2] = {{eventFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        std::unique_ptr<udev_device, MonitorDeleter> device(udev_monitor_receive_device(events.get()));
        if (!device) continue;
        const char* action = udev_device_get_action(device.get());
        const char* devnode = udev_device_get_devnode(device.get());
        if (!action || !devnode) continue;
        const std::string node(devnode);
        if (std::string_view(action) == "add") {
            for (const V4L2Camera& camera : enumerateV4L2Cameras()) {
                if (camera.devnode != node) continue;
                {
                    std::lock_guard lock(mutex_);
                    idByDevnode_[node] = camera.device.id;
                }
                emit({CameraDeviceEventKind::connected, camera.device.id});
            }
        } else if (std::string_view(action) == "remove") {
            std::optional<std::string> id;
            {
                std::lock_guard lock(mutex_);
                if (auto it = idByDevnode_.find(node); it != idByDevnode_.end()) {
                    id = it->second;
                    idByDevnode_.erase(it);
                }
            }
            if (!id) {
                const char* links = udev_device_get_property_value(device.get(), "DEVLINKS");
                if (links) id = byIdLinkName(links);
            }
            if (id) emit({CameraDeviceEventKind::disconnected, *id});
        }
    }
}

void LiveCameraCaptureSystem::emit(const CameraDeviceEvent& event) {
    std::vector<std::function<void(const CameraDeviceEvent&)>> handlers;
    {
        std::lock_guard lock(observers_->mutex);
        for (const auto& [key, handler] : observers_->handlers) handlers.push_back(handler);
    }
    for (const auto& handler : handlers) handler(event);
}

}  // namespace veltrin
