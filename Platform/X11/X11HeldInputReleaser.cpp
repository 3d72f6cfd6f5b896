#include "Platform/X11/X11HeldInputReleaser.hpp"

#include <variant>

#include "Platform/X11/X11InputMapping.hpp"

namespace veltrin {

X11HeldInputReleaser::X11HeldInputReleaser(std::string displayName)
    : poster_(std::move(displayName)), thread_([this](std::stop_token stop) { run(stop); }) {}

X11HeldInputReleaser::~X11HeldInputReleaser() {
    thread_.request_stop();
    queued_.notify_all();
}

void X11HeldInputReleaser::releaseSoon(std::vector<InputControl> controls) {
    {
        std::lock_guard guard(queueLock_);
        queue_.push_back(std::move(controls));
    }
    queued_.notify_all();
}

void X11HeldInputReleaser::run(std::stop_token stop) {
    {
        std::lock_guard guard(lock_);
        poster_.ensureConnected();
    }
    for (;;) {
        std::vector<InputControl> controls;
        {
            std::unique_lock guard(queueLock_);
            // What was handed over before the stop is still released.
            queued_.wait(guard, stop, [this] { return !queue_.empty(); });
            if (queue_.empty()) return;
            controls = std::move(queue_.front());
            queue_.pop_front();
        }
        release(controls);
    }
}

bool X11HeldInputReleaser::release(const std::vector<InputControl>& controls) {
    std::lock_guard guard(lock_);
    if (!poster_.ensureConnected()) return false;
    bool queued = true;
    for (const auto& control : controls) {
        if (const auto* key = std::get_if<InputKeyCode>(&control.value)) {
            const auto code = x11_input_mapping::keyCode(*key);
            if (code && poster_.hasKey(*code)) queued = poster_.key(*code, false) && queued;
        } else {
            const auto& button = std::get<MouseButtonNumber>(control.value);
            queued = poster_.button(x11_input_mapping::button(button), false) && queued;
        }
    }
    return poster_.commit() && queued;
}

}  // namespace veltrin
