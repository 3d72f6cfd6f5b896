#include "Platform/Camera/GrabbingCaptureSession.hpp"

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/Camera/OrdinaryNiceLevel.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

namespace {

// How long stopping waits for the grab thread; a grab stuck in the driver longer than
// that is left to finish on its own, holding its device until it returns.
constexpr auto kStopWait = std::chrono::seconds(2);

// How many ready frames one hand-over skips at most (the V4L2 backend keeps four buffers).
constexpr int kMostReadyFramesTaken = 32;

}  // namespace

// The event handlers, shared with the grab thread.
struct GrabbingCaptureSession::Events {
    std::mutex mutex;
    int nextKey = 0;
    std::map<int, std::function<void(CameraSessionEvent)>> handlers;

    void emit(CameraSessionEvent event) {
        std::vector<std::function<void(CameraSessionEvent)>> copies;
        {
            std::lock_guard lock(mutex);
            for (const auto& [key, handler] : handlers) copies.push_back(handler);
        }
        for (const auto& handler : copies) handler(event);
    }
};

// One opened input and the state its grab thread shares with the session.
struct GrabbingCaptureSession::Stream {
    explicit Stream(std::unique_ptr<FrameGrabber> g, std::string id) : grabber(std::move(g)), deviceID(std::move(id)) {}

    std::unique_ptr<FrameGrabber> grabber;
    const std::string deviceID;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool finished = false;
    bool broken = false;        // failed or ended: the session no longer runs
    bool frameReleased = true;  // the frame handler is done with the current frame
    std::uint64_t run = 0;      // advanced by every stop; frames of an earlier run are not delivered
};

namespace {

// A grabbed frame. It can be decoded while its grab thread waits for the handler, never
// after the thread has moved on.
class GrabbedFrame final : public CameraFrame {
public:
    GrabbedFrame(std::shared_ptr<GrabbingCaptureSession::Stream> stream, std::optional<double> t,
                 std::shared_ptr<CameraPreviewSource> preview)
        : stream_(std::move(stream)), t_(t), preview_(std::move(preview)) {}

    std::optional<double> captureTimeMs() const override { return t_; }

    std::shared_ptr<const CameraImage> decode() override {
        std::lock_guard lock(mutex_);
        if (!alive_) return nullptr;  // the grab thread has moved on; the grabber may be closed
        if (!decoded_) {
            decoded_ = true;
            image_ = stream_->grabber->retrieve();
            if (image_) preview_->publish(image_);
        }
        return image_;
    }

    // Ends decoding; returns whether the frame was decoded.
    bool retire() {
        std::lock_guard lock(mutex_);
        alive_ = false;
        return decoded_;
    }

private:
    std::shared_ptr<GrabbingCaptureSession::Stream> stream_;
    std::optional<double> t_;
    std::shared_ptr<CameraPreviewSource> preview_;
    std::mutex mutex_;
    bool alive_ = true;
    bool decoded_ = false;
    std::shared_ptr<const CameraImage> image_;
};

class EventObservation final : public CameraObservation {
public:
    EventObservation(std::weak_ptr<GrabbingCaptureSession::Events> events, int key)
        : events_(std::move(events)), key_(key) {}
    ~EventObservation() override {
        if (auto events = events_.lock()) {
            std::lock_guard lock(events->mutex);
            events->handlers.erase(key_);
        }
    }

private:
    std::weak_ptr<GrabbingCaptureSession::Events> events_;
    int key_;
};

void runGrabLoop(std::shared_ptr<GrabbingCaptureSession::Stream> stream, SerialQueue* queue,
                 std::function<void(CameraFrame&)> handler, std::shared_ptr<CameraPreviewSource> preview,
                 std::shared_ptr<GrabbingCaptureSession::Events> events,
                 std::function<void(const std::string&)> onEnded) {
    // Started from the capture queue, whose analysis may run raised: this thread decodes for
    // the preview at the camera's full rate and must not take the desktop's share.
    takeOrdinaryNiceLevel();
    std::optional<GrabResult::Kind> end;
    while (true) {
        {
            std::lock_guard lock(stream->mutex);
            if (stream->stopping) break;
        }
        GrabResult result = stream->grabber->grab();
        // Frames the driver filled while the handler worked on the last one are late: take
        // every frame already ready and keep only the newest. (Bounded, should a source
        // always claim one more.)
        for (int taken = 0; result.kind == GrabResult::Kind::frame && taken < kMostReadyFramesTaken; ++taken) {
            std::optional<GrabResult> newer = stream->grabber->grabIfReady();
            if (!newer) break;
            result = *newer;
        }
        {
            std::lock_guard lock(stream->mutex);
            if (stream->stopping) break;
            if (result.kind != GrabResult::Kind::frame) {
                stream->broken = true;
                end = result.kind;
                break;
            }
            stream->frameReleased = false;
        }
        auto frame = std::make_shared<GrabbedFrame>(stream, result.captureTimeMs, preview);
        if (queue && handler) {
            std::uint64_t run = 0;
            {
                std::lock_guard lock(stream->mutex);
                run = stream->run;
            }
            queue->async([stream, frame, handler, run] {
                bool deliver = false;
                {
                    std::lock_guard lock(stream->mutex);
                    deliver = !stream->stopping && stream->run == run;
                }
                if (deliver) handler(*frame);
                std::lock_guard lock(stream->mutex);
                stream->frameReleased = true;
                stream->changed.notify_all();
            });
            std::unique_lock lock(stream->mutex);
            stream->changed.wait(lock, [&] { return stream->frameReleased || stream->stopping; });
        }
        const bool decoded = frame->retire();
        if (!decoded && preview->isShown()) {
            if (auto image = stream->grabber->retrieve()) preview->publish(std::move(image));
        }
    }
    {
        std::lock_guard lock(stream->mutex);
        stream->finished = true;
        stream->changed.notify_all();
    }
    if (end == GrabResult::Kind::failed) events->emit(CameraSessionEvent::runtimeError);
    if (end == GrabResult::Kind::ended && onEnded) onEnded(stream->deviceID);
}

}  // namespace

GrabbingCaptureSession::GrabbingCaptureSession(GrabberOpener opener, std::function<void(const std::string&)> onEnded)
    : opener_(std::move(opener)), onEnded_(std::move(onEnded)), events_(std::make_shared<Events>()) {}

GrabbingCaptureSession::~GrabbingCaptureSession() { closeStream(); }

std::expected<void, CameraStartError> GrabbingCaptureSession::setInput(const CameraDevice& device) {
    bool sameDevice = false;
    {
        std::lock_guard lock(mutex_);
        sameDevice = stream_ && stream_->deviceID == device.id;
    }
    // A camera's node has one owner: reopening the same camera needs the old stream closed
    // first, or the new open finds the node busy.
    if (sameDevice) closeStream();
    auto opened = opener_(device);
    if (!opened) {
        if (!opened.error().sessionKeepsInput) {
            closeStream();
            std::lock_guard lock(mutex_);
            input_.reset();
        }
        return std::unexpected(opened.error().error);
    }
    closeStream();
    std::lock_guard lock(mutex_);
    stream_ = std::make_shared<Stream>(std::move(*opened), device.id);
    input_ = device;
    if (running_) startThreadLocked();
    return {};
}

std::optional<std::string> GrabbingCaptureSession::inputDeviceID() const {
    std::lock_guard lock(mutex_);
    if (!input_) return std::nullopt;
    return input_->id;
}

void GrabbingCaptureSession::startRunning() {
    std::optional<CameraDevice> reopen;
    {
        std::lock_guard lock(mutex_);
        running_ = true;
        if (thread_) return;
        if (stream_ || !input_) {
            startThreadLocked();
            return;
        }
        reopen = input_;  // stopping closed the input's device: open it again
    }
    auto opened = opener_(*reopen);
    std::lock_guard lock(mutex_);
    if (!opened) {
        if (!opened.error().sessionKeepsInput && input_ == reopen) input_.reset();
        return;  // not running: the camera's recovery tries again
    }
    if (!running_ || stream_ || input_ != reopen) return;  // changed meanwhile; the opened device closes
    stream_ = std::make_shared<Stream>(std::move(*opened), reopen->id);
    startThreadLocked();
}

void GrabbingCaptureSession::stopRunning() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    closeStream();
}

bool GrabbingCaptureSession::isRunning() const {
    std::lock_guard lock(mutex_);
    if (!running_ || !stream_) return false;
    std::lock_guard streamLock(stream_->mutex);
    return !stream_->broken;
}

void GrabbingCaptureSession::setFrameHandler(SerialQueue& queue, std::function<void(CameraFrame&)> handler) {
    std::lock_guard lock(mutex_);
    queue_ = &queue;
    handler_ = std::move(handler);
}

std::unique_ptr<CameraObservation> GrabbingCaptureSession::observeEvents(std::function<void(CameraSessionEvent)> handler) {
    std::lock_guard lock(events_->mutex);
    const int key = events_->nextKey++;
    events_->handlers.emplace(key, std::move(handler));
    return std::make_unique<EventObservation>(events_, key);
}

void GrabbingCaptureSession::startThreadLocked() {
    if (!stream_) return;
    {
        std::lock_guard streamLock(stream_->mutex);
        if (stream_->broken) return;  // a failed or finished input needs a new setInput
    }
    thread_.emplace(runGrabLoop, stream_, queue_, handler_, preview_, events_, onEnded_);
}

void GrabbingCaptureSession::stopThread() {
    std::optional<std::thread> thread;
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(mutex_);
        thread = std::exchange(thread_, std::nullopt);
        stream = stream_;
    }
    if (!thread) return;
    std::unique_lock streamLock(stream->mutex);
    stream->stopping = true;
    ++stream->run;
    stream->changed.notify_all();
    const bool finished = stream->changed.wait_for(streamLock, kStopWait, [&] { return stream->finished; });
    streamLock.unlock();
    if (finished) {
        thread->join();
        return;
    }
    // The grab is stuck in the driver: leave the thread to finish with its input and
    // drop the input, so recovery opens the device anew.
    thread->detach();
    std::lock_guard lock(mutex_);
    if (stream_ == stream) stream_.reset();
}

void GrabbingCaptureSession::closeStream() {
    stopThread();
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = std::exchange(stream_, nullptr);
    }
    if (!stream) return;
    // No thread grabs from it any more and every frame it handed over was retired, but a
    // frame still queued for the handler holds the stream: close the device now.
    std::lock_guard lock(stream->mutex);
    stream->grabber.reset();
}

}  // namespace veltrin
