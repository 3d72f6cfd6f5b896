#include "Platform/Camera/RecordedCameraCaptureSystem.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "Platform/Camera/CameraImageConversion.hpp"
#include "Platform/Camera/GrabbingCaptureSession.hpp"
#include "Toolkit/HostClock.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"

namespace veltrin {

namespace {

bool isImageFile(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".bmp";
}

// Capture times one interval apart from the start, paced on the host-time clock when
// the recording plays in real time. There a consumer slower than the pace misses the frames
// that came meanwhile, as with a camera: the next frame is the latest one due, so capture
// times never fall behind the clock.
class RecordingClock {
public:
    explicit RecordingClock(const RecordedCamera& camera)
        : intervalMs_(camera.frameIntervalMs), realTime_(camera.realTime) {}

    double nextFrameTime() {
        if (!startMs_) startMs_ = hostTimeMilliseconds();
        if (realTime_ && intervalMs_ > 0) {
            const double due = std::floor((hostTimeMilliseconds() - *startMs_) / intervalMs_);
            if (due > static_cast<double>(frames_)) frames_ = static_cast<std::uint64_t>(due);
        }
        const double t = *startMs_ + intervalMs_ * static_cast<double>(frames_++);
        if (realTime_) {
            const double wait = t - hostTimeMilliseconds();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
        }
        return t;
    }

private:
    double intervalMs_;
    bool realTime_;
    std::optional<double> startMs_;
    std::uint64_t frames_ = 0;
};

// The images of a folder in name order, by their paths after symbolic links are resolved (an
// image listed before a link is pointed elsewhere still reads as it did); empty when the folder
// cannot be listed.
std::vector<std::filesystem::path> folderImages(const std::filesystem::path& source) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::canonical(source, ec);
    if (ec) return {};
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::error_code entryError;
        if (it->is_regular_file(entryError) && isImageFile(it->path())) files.push_back(it->path());
    }
    if (ec) return {};
    std::sort(files.begin(), files.end());
    return files;
}

class FolderGrabber final : public FrameGrabber {
public:
    FolderGrabber(std::vector<std::filesystem::path> files, const RecordedCamera& camera)
        : files_(std::move(files)), folder_(camera.source), clock_(camera), loop_(camera.loop),
          follow_(camera.followFolder) {}

    GrabResult grab() override {
        if (follow_) {
            auto listed = folderImages(folder_);
            if (!listed.empty() && listed != files_) {
                files_ = std::move(listed);
                next_ = 0;
            }
        }
        if (next_ >= files_.size()) {
            if (!loop_) return GrabResult{GrabResult::Kind::ended, std::nullopt};
            next_ = 0;
        }
        current_ = files_[next_++];
        return GrabResult{GrabResult::Kind::frame, clock_.nextFrameTime()};
    }

    std::shared_ptr<const CameraImage> retrieve() override {
        auto image = readCameraImage(current_);
        return image ? std::make_shared<const CameraImage>(std::move(*image)) : nullptr;
    }

private:
    std::vector<std::filesystem::path> files_;
    std::filesystem::path folder_;
    RecordingClock clock_;
    bool loop_;
    bool follow_;
    std::size_t next_ = 0;
    std::filesystem::path current_;
};

class VideoGrabber final : public FrameGrabber {
public:
    VideoGrabber(const RecordedCamera& camera) : camera_(camera), clock_(camera) {}

    bool open() {
        try {
            return video_.open(camera_.source.string()) && video_.isOpened();
        } catch (const std::exception&) {
            return false;
        }
    }

    GrabResult grab() override {
        try {
            if (!video_.grab()) {
                if (!camera_.loop || !open() || !video_.grab()) return GrabResult{GrabResult::Kind::ended, std::nullopt};
            }
            return GrabResult{GrabResult::Kind::frame, clock_.nextFrameTime()};
        } catch (const std::exception&) {
            return GrabResult{GrabResult::Kind::failed, std::nullopt};
        }
    }

    std::shared_ptr<const CameraImage> retrieve() override {
        try {
            cv::Mat frame;
            if (!video_.retrieve(frame)) return nullptr;
            auto image = cameraImageFromMat(frame);
            return image ? std::make_shared<const CameraImage>(std::move(*image)) : nullptr;
        } catch (const std::exception&) {
            return nullptr;
        }
    }

private:
    RecordedCamera camera_;
    RecordingClock clock_;
    cv::VideoCapture video_;
};

std::expected<std::unique_ptr<FrameGrabber>, GrabberOpenFailure> openRecording(const RecordedCamera& camera) {
    const CameraStartError missing = posixCameraStartError(ENOENT);
    std::error_code ec;
    if (std::filesystem::is_directory(camera.source, ec)) {
        auto files = folderImages(camera.source);
        if (files.empty()) return std::unexpected(GrabberOpenFailure{cameraOpenFailedError(), false});
        return std::make_unique<FolderGrabber>(std::move(files), camera);
    }
    if (!std::filesystem::is_regular_file(camera.source, ec)) return std::unexpected(GrabberOpenFailure{missing, true});
    auto video = std::make_unique<VideoGrabber>(camera);
    if (!video->open()) return std::unexpected(GrabberOpenFailure{cameraOpenFailedError(), false});
    return video;
}

}  // namespace

struct RecordedCameraCaptureSystem::Observers {
    std::mutex mutex;
    int nextKey = 0;
    std::map<int, std::function<void(const CameraDeviceEvent&)>> handlers;
};

namespace {

class RecordedObservation final : public CameraObservation {
public:
    RecordedObservation(std::weak_ptr<RecordedCameraCaptureSystem::Observers> observers, int key)
        : observers_(std::move(observers)), key_(key) {}
    ~RecordedObservation() override {
        if (auto observers = observers_.lock()) {
            std::lock_guard lock(observers->mutex);
            observers->handlers.erase(key_);
        }
    }

private:
    std::weak_ptr<RecordedCameraCaptureSystem::Observers> observers_;
    int key_;
};

}  // namespace

std::shared_ptr<RecordedCameraCaptureSystem> RecordedCameraCaptureSystem::create(std::vector<RecordedCamera> cameras) {
    return std::shared_ptr<RecordedCameraCaptureSystem>(new RecordedCameraCaptureSystem(std::move(cameras)));
}

RecordedCameraCaptureSystem::RecordedCameraCaptureSystem(std::vector<RecordedCamera> cameras)
    : cameras_(std::move(cameras)), observers_(std::make_shared<Observers>()) {}

std::vector<CameraDevice> RecordedCameraCaptureSystem::devices() const {
    std::lock_guard lock(mutex_);
    std::vector<CameraDevice> devices;
    for (const auto& camera : cameras_) {
        if (!unplugged_.contains(camera.device.id)) devices.push_back(camera.device);
    }
    return devices;
}

std::optional<CameraDevice> RecordedCameraCaptureSystem::defaultDevice() const {
    auto all = devices();
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<CameraDevice> RecordedCameraCaptureSystem::device(std::string_view id) const {
    auto camera = recording(id);
    if (!camera) return std::nullopt;
    return camera->device;
}

bool RecordedCameraCaptureSystem::isConnected(std::string_view id) const { return recording(id).has_value(); }

std::optional<RecordedCamera> RecordedCameraCaptureSystem::recording(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& camera : cameras_) {
        if (camera.device.id == id && !unplugged_.contains(camera.device.id)) return camera;
    }
    return std::nullopt;
}

std::shared_ptr<CameraCaptureSession> RecordedCameraCaptureSystem::makeSession() {
    std::weak_ptr<RecordedCameraCaptureSystem> weak = weak_from_this();
    auto opener = [weak](const CameraDevice& device)
        -> std::expected<std::unique_ptr<FrameGrabber>, GrabberOpenFailure> {
        auto system = weak.lock();
        auto camera = system ? system->recording(device.id) : std::nullopt;
        if (!camera) return std::unexpected(GrabberOpenFailure{posixCameraStartError(ENODEV), true});
        return openRecording(*camera);
    };
    auto ended = [weak](const std::string& id) {
        if (auto system = weak.lock()) system->unplug(id);
    };
    return std::make_shared<GrabbingCaptureSession>(opener, ended);
}

std::unique_ptr<CameraObservation> RecordedCameraCaptureSystem::observeDevices(
    std::function<void(const CameraDeviceEvent&)> handler) {
    std::lock_guard lock(observers_->mutex);
    const int key = observers_->nextKey++;
    observers_->handlers.emplace(key, std::move(handler));
    return std::make_unique<RecordedObservation>(observers_, key);
}

void RecordedCameraCaptureSystem::unplug(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        if (!unplugged_.insert(id).second) return;
    }
    emit({CameraDeviceEventKind::disconnected, id});
}

void RecordedCameraCaptureSystem::plugIn(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        if (unplugged_.erase(id) == 0) return;
    }
    emit({CameraDeviceEventKind::connected, id});
}

void RecordedCameraCaptureSystem::emit(const CameraDeviceEvent& event) {
    std::vector<std::function<void(const CameraDeviceEvent&)>> handlers;
    {
        std::lock_guard lock(observers_->mutex);
        for (const auto& [key, handler] : observers_->handlers) handlers.push_back(handler);
    }
    for (const auto& handler : handlers) handler(event);
}

}  // namespace veltrin
