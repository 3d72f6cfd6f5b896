#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "VeltrinRuntime/Input/HeldInputStateReading.hpp"
#include "VeltrinRuntime/Input/EventTapBackend.hpp"

namespace veltrin::runtime_test {

// A tap backend driven by hand: the test completes, terminates and feeds each started
// generation. A started tap's re-enabling is counted. Like the live tap, it posts the keys
// owed to the host before an event it lets through, and when asked to; the key presses that
// reach the host (let through or owed) are kept in order.
class InMemoryEventTapBackend final : public EventTapBackend {
public:
    struct Tap {
        std::shared_ptr<EventTapCallbackContext> context;
        Completion completion;
        Termination termination;
        std::shared_ptr<std::atomic<int>> rearms = std::make_shared<std::atomic<int>>(0);
    };

    void start(std::uint64_t generation, std::shared_ptr<EventTapCallbackContext> context, Completion completion,
               Termination termination) override {
        Tap tap{std::move(context), std::move(completion), std::move(termination)};
        tap.context->setLiveRearm([rearms = tap.rearms] { rearms->fetch_add(1); });
        tap.context->setLivePostHome([home = home_, context = std::weak_ptr(tap.context)] {
            if (const auto live = context.lock()) home->post(*live);
        });
        tap.context->setLiveHold([holds = holds_](bool hold, EventTapCallbackContext::HoldAnswer answer) {
            std::unique_lock guard(holds->lock);
            if (holds->deferred) {
                holds->waiting.emplace_back(hold, std::move(answer));
                return;
            }
            holds->holding = hold;
            guard.unlock();
            answer(true);
        });
        std::lock_guard guard(lock_);
        starts_.push_back(generation);
        taps_[generation] = std::move(tap);
    }

    void stop(std::uint64_t generation) override {
        std::lock_guard guard(lock_);
        stops_.push_back(generation);
    }

    // Whether the devices are held. Requests to hold or let go are granted at once, or, while
    // deferred, wait for answerHolds.
    bool holding() const {
        std::lock_guard guard(holds_->lock);
        return holds_->holding;
    }
    void deferHolds(bool deferred) {
        std::lock_guard guard(holds_->lock);
        holds_->deferred = deferred;
    }
    std::size_t holdsWaiting() const {
        std::lock_guard guard(holds_->lock);
        return holds_->waiting.size();
    }
    // Answers every waiting request, granted or refused.
    void answerHolds(bool granted) {
        std::vector<std::pair<bool, EventTapCallbackContext::HoldAnswer>> waiting;
        {
            std::lock_guard guard(holds_->lock);
            waiting.swap(holds_->waiting);
            if (granted && !waiting.empty()) holds_->holding = waiting.back().first;
        }
        for (auto& [hold, answer] : waiting) answer(granted);
    }

    // Calls the completion / termination of `generation` as the tap thread would.
    void complete(std::uint64_t generation, bool installed) { tap(generation).completion(generation, installed); }
    void terminate(std::uint64_t generation, bool expected) { tap(generation).termination(generation, expected); }

    // An event captured by the tap of `generation`: true when it passes locally.
    bool deliver(std::uint64_t generation, const CapturedEventRecord& event) {
        const auto context = tap(generation).context;
        const bool passes = veltrinInputTapCallback(context.get(), event);
        home_->post(*context);
        if (passes && event.type == captured_event_type::keyDown) home_->add(static_cast<std::uint16_t>(event.keyCode));
        if (passes && event.type == captured_event_type::keyUp) home_->release(static_cast<std::uint16_t>(event.keyCode));
        return passes;
    }

    // The key codes pressed on the host and not released there since.
    std::set<std::uint16_t> keysHeldHome() const {
        std::lock_guard guard(home_->lock);
        return home_->held;
    }

    // The key codes pressed on the host through the tap, in order.
    std::vector<std::uint16_t> keysPressedHome() const {
        std::lock_guard guard(home_->lock);
        return home_->pressed;
    }

    Tap tap(std::uint64_t generation) {
        std::lock_guard guard(lock_);
        return taps_.at(generation);
    }
    std::vector<std::uint64_t> starts() const {
        std::lock_guard guard(lock_);
        return starts_;
    }
    std::vector<std::uint64_t> stops() const {
        std::lock_guard guard(lock_);
        return stops_;
    }

private:
    struct Home {
        std::mutex lock;
        std::vector<std::uint16_t> pressed;
        std::set<std::uint16_t> held;
        void add(std::uint16_t code) {
            std::lock_guard guard(lock);
            pressed.push_back(code);
            held.insert(code);
        }
        void release(std::uint16_t code) {
            std::lock_guard guard(lock);
            held.erase(code);
        }
        void post(EventTapCallbackContext& context) {
            for (const InputEvent& event : context.takeInputOwedHome()) {
                if (const auto* down = std::get_if<InputEvent::KeyDown>(&event.value)) {
                    add(down->payload.keyCode.rawValue());
                } else if (const auto* up = std::get_if<InputEvent::KeyUp>(&event.value)) {
                    release(up->payload.keyCode.rawValue());
                }
            }
        }
    };
    std::shared_ptr<Home> home_ = std::make_shared<Home>();
    struct Holds {
        std::mutex lock;
        bool deferred = false;
        bool holding = false;
        std::vector<std::pair<bool, EventTapCallbackContext::HoldAnswer>> waiting;
    };
    std::shared_ptr<Holds> holds_ = std::make_shared<Holds>();
    mutable std::mutex lock_;
    std::map<std::uint64_t, Tap> taps_;
    std::vector<std::uint64_t> starts_;
    std::vector<std::uint64_t> stops_;
};

// A HID state the test sets.
class SettableHIDStateReader final : public HeldInputStateReading {
public:
    bool keyState(std::uint16_t keyCode) const override {
        std::lock_guard guard(lock_);
        return keys.contains(keyCode);
    }
    bool buttonState(std::uint32_t buttonIndex) const override {
        std::lock_guard guard(lock_);
        return buttons.contains(buttonIndex);
    }
    std::uint64_t flagsState() const override {
        std::lock_guard guard(lock_);
        return flags;
    }
    void set(std::set<std::uint16_t> newKeys, std::set<std::uint32_t> newButtons, std::uint64_t newFlags) {
        std::lock_guard guard(lock_);
        keys = std::move(newKeys);
        buttons = std::move(newButtons);
        flags = newFlags;
    }

private:
    mutable std::mutex lock_;
    std::set<std::uint16_t> keys;
    std::set<std::uint32_t> buttons;
    std::uint64_t flags = 0;
};

}  // namespace veltrin::runtime_test
