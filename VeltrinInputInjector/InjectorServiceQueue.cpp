#include "VeltrinInputInjector/InjectorServiceQueue.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace veltrin {

// Who has the queue's turn. A block runs either on the queue's thread (counted in
// `onThread` from its submission until it has run) or on a caller's thread (`runningHere`);
// blocks submitted while one runs on a caller's thread wait in `heldBack` and go to the
// queue's thread, in order, as soon as it ends. The lock orders every block after the
// one before it, whichever thread ran it.
struct SerialInjectorServiceQueue::Turns {
    std::mutex lock;
    std::uint64_t onThread = 0;
    bool runningHere = false;
    bool shutDown = false;
    std::deque<std::function<void()>> heldBack;

    // Under `lock`.
    void post(SerialQueue& queue, std::function<void()> block, const std::shared_ptr<Turns>& self) {
        if (shutDown) return;
        ++onThread;
        queue.async([self, block = std::move(block)] {
            block();
            std::lock_guard guard(self->lock);
            --self->onThread;
        });
    }
};

SerialInjectorServiceQueue::SerialInjectorServiceQueue(std::string label)
    : queue_(std::move(label)), turns_(std::make_shared<Turns>()) {}

void SerialInjectorServiceQueue::async(std::function<void()> block) {
    std::lock_guard guard(turns_->lock);
    if (turns_->runningHere) {
        turns_->heldBack.push_back(std::move(block));
    } else {
        turns_->post(queue_, std::move(block), turns_);
    }
}

void SerialInjectorServiceQueue::asyncOrRunHere(std::function<void()> block) {
    {
        std::lock_guard guard(turns_->lock);
        if (turns_->shutDown) return;
        if (turns_->runningHere) {
            turns_->heldBack.push_back(std::move(block));
            return;
        }
        if (turns_->onThread > 0) {
            turns_->post(queue_, std::move(block), turns_);
            return;
        }
        turns_->runningHere = true;
    }
    block();
    std::lock_guard guard(turns_->lock);
    turns_->runningHere = false;
    while (!turns_->heldBack.empty()) {
        turns_->post(queue_, std::move(turns_->heldBack.front()), turns_);
        turns_->heldBack.pop_front();
    }
}

void SerialInjectorServiceQueue::shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(turns_->lock);
        turns_->shutDown = true;
        dropped = std::exchange(turns_->heldBack, {});
    }
    queue_.shutdown();
}

}  // namespace veltrin
