#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace veltrin {

// A Boolean completion that runs once: the first firing calls the body, outside the
// lock; every later firing does nothing. Safe to fire from several threads.
class OneShotBool {
public:
    explicit OneShotBool(std::function<void(bool)> body) : body_(std::move(body)) {}
    OneShotBool(const OneShotBool&) = delete;
    OneShotBool& operator=(const OneShotBool&) = delete;

    void fire(bool value) {
        std::function<void(bool)> body;
        {
            std::lock_guard lock(lock_);
            if (done_) return;
            done_ = true;
            body = std::move(body_);
        }
        if (body) body(value);
    }

private:
    std::mutex lock_;
    bool done_ = false;
    std::function<void(bool)> body_;
};

// A shared one-shot that fires false when its last holder drops it unfired, so a
// completion still runs once when the work holding it is dropped (a stopped queue).
inline std::shared_ptr<OneShotBool> makeOneShotBoolFiringFalseWhenDropped(std::function<void(bool)> body) {
    return std::shared_ptr<OneShotBool>(new OneShotBool(std::move(body)), [](OneShotBool* once) {
        once->fire(false);
        delete once;
    });
}

}  // namespace veltrin
