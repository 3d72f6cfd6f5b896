#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "InjectorPrinters.hpp"
#include "InjectorTestValues.hpp"
#include "VeltrinInputInjector/InjectorEventSink.hpp"
#include "VeltrinInputInjector/InjectorNonceSource.hpp"
#include "VeltrinInputInjector/InjectorServiceCore.hpp"
#include "VeltrinInputInjector/InjectorWatchdog.hpp"

namespace veltrin::test {

// A continuous clock that moves only when the test moves it.
class SteppingClock final : public ContinuousTimeSource {
public:
    explicit SteppingClock(std::uint64_t nanoseconds = 1'000'000'000) : nanoseconds_(nanoseconds) {}
    ContinuousInstant now() const override { return ContinuousInstant{nanoseconds_.load()}; }
    void set(std::uint64_t nanoseconds) { nanoseconds_ = nanoseconds; }
    void advance(std::uint64_t nanoseconds) { nanoseconds_ += nanoseconds; }
    // now + milliseconds
    ContinuousInstant in(std::uint64_t milliseconds) const { return ContinuousInstant{nanoseconds_ + milliseconds * 1'000'000}; }

private:
    std::atomic<std::uint64_t> nanoseconds_;
};

// A sink that records every effect and keeps a model of what is held on the
// machine: a post changes the model even when it is answered `failed` (a failed
// post may still have gone out), so a test can check that every close leaves
// nothing held.
class RecordingSink final : public InjectorEventSink {
public:
    using Policy = std::function<InjectorSinkResult(const InjectorPostCommand&)>;

    InjectorSinkResult perform(const InjectorSinkEffect& effect) override {
        effects.push_back(effect);
        const auto* post = std::get_if<InjectorSinkEffect::Post>(&effect.value);
        if (post == nullptr) return InjectorSinkResult::posted;
        model(post->command);
        if (onPost) onPost(post->command);
        if (policy) return policy(post->command);
        return isProbeCommand(post->command) ? InjectorSinkResult::probeObserved : InjectorSinkResult::posted;
    }

    std::vector<InjectorPostCommand> posts() const {
        std::vector<InjectorPostCommand> out;
        for (const auto& effect : effects) {
            if (const auto* post = std::get_if<InjectorSinkEffect::Post>(&effect.value)) out.push_back(post->command);
        }
        return out;
    }
    std::vector<InjectorSinkEffect> notices() const {
        std::vector<InjectorSinkEffect> out;
        for (const auto& effect : effects) {
            if (effect.kind() != InjectorSinkEffect::Case::post) out.push_back(effect);
        }
        return out;
    }
    bool nothingHeld() const { return heldKeys.empty() && heldButtons.empty(); }

    std::vector<InjectorSinkEffect> effects;
    Policy policy;
    std::function<void(const InjectorPostCommand&)> onPost;
    std::set<std::uint16_t> heldKeys;
    std::set<std::uint8_t> heldButtons;

private:
    static bool isProbeCommand(const InjectorPostCommand& command) {
        const auto* cleanup = std::get_if<InjectorPostCommand::Cleanup>(&command.value);
        return cleanup != nullptr && cleanup->action.kind() == InjectorCleanupPost::Case::probe;
    }
    void model(const InjectorPostCommand& command) {
        if (const auto* input = std::get_if<InjectorPostCommand::OrdinaryInput>(&command.value)) {
            if (auto transition = input->event.event.controlTransition()) {
                if (const auto* key = std::get_if<InputKeyCode>(&transition->control.value)) {
                    transition->isDown ? (void)heldKeys.insert(key->rawValue()) : (void)heldKeys.erase(key->rawValue());
                } else {
                    const auto number = std::get<MouseButtonNumber>(transition->control.value).rawValue();
                    transition->isDown ? (void)heldButtons.insert(number) : (void)heldButtons.erase(number);
                }
            }
        } else if (const auto* cleanup = std::get_if<InjectorPostCommand::Cleanup>(&command.value)) {
            if (const auto* up = std::get_if<InjectorCleanupPost::KeyUp>(&cleanup->action.value)) {
                heldKeys.erase(up->keyCode.rawValue());
            } else if (const auto* button = std::get_if<InjectorCleanupPost::ButtonUp>(&cleanup->action.value)) {
                heldButtons.erase(button->button.rawValue());
            }
        }
    }
};

// A watchdog the test fires by hand.
class ManualWatchdog final : public InjectorWatchdog {
public:
    void arm(ContinuousInstant deadline, Callback callback) override {
        std::lock_guard guard(mutex);
        ++armCount;
        this->deadline = deadline;
        this->callback = std::move(callback);
    }
    void cancel() override {
        std::lock_guard guard(mutex);
        ++cancelCount;
        callback = nullptr;
    }
    // Runs the pending callback (as the watchdog's thread would), keeping a copy
    // so a test can replay a stale one.
    Callback take() {
        std::lock_guard guard(mutex);
        return std::exchange(callback, nullptr);
    }

    std::mutex mutex;
    int armCount = 0;
    int cancelCount = 0;
    std::optional<ContinuousInstant> deadline;
    Callback callback;
};

// Nonces from a list, then counting up from 100.
class ListNonceSource final : public InjectorNonceSource {
public:
    std::uint64_t nextNonce() override {
        if (!values.empty()) {
            const auto value = values.front();
            values.pop_front();
            return value;
        }
        return next++;
    }
    std::deque<std::uint64_t> values;
    std::uint64_t next = 100;
};

// A core over the fakes, with helpers to drive it.
struct CoreHarness {
    explicit CoreHarness(InjectorServiceLimits limits = InjectorServiceLimits::production())
        : clock(std::make_shared<SteppingClock>()),
          sink(std::make_shared<RecordingSink>()),
          watchdog(std::make_shared<ManualWatchdog>()),
          nonces(std::make_shared<ListNonceSource>()),
          core(std::make_shared<InjectorServiceCore>(clock, sink, watchdog, nonces, limits)) {}

    // Turns until the queue is empty and no closing is left; the turns taken.
    std::vector<InjectorTurnResult> drain() {
        std::vector<InjectorTurnResult> turns;
        for (int i = 0; i < 1000; ++i) {
            turns.push_back(core->processTurn());
            if (!turns.back().yielded && turns.back().phase.kind() != InjectorServicePhase::Case::closing) break;
        }
        return turns;
    }
    // start() and its sweep drained.
    void started() {
        core->start();
        drain();
        sink->effects.clear();
    }
    // Started and armed with `fence` for 500 ms.
    void armed(const LeaseFenceIdentity& leaseFence) {
        started();
        const auto result = core->arm(leaseFence, clock->in(500));
        if (result != InjectorArmResult::armed()) throw std::logic_error("the harness could not arm");
    }

    std::shared_ptr<SteppingClock> clock;
    std::shared_ptr<RecordingSink> sink;
    std::shared_ptr<ManualWatchdog> watchdog;
    std::shared_ptr<ListNonceSource> nonces;
    std::shared_ptr<InjectorServiceCore> core;
};

inline bool isProbe(const InjectorPostCommand& command) {
    const auto* cleanup = std::get_if<InjectorPostCommand::Cleanup>(&command.value);
    return cleanup != nullptr && cleanup->action.kind() == InjectorCleanupPost::Case::probe;
}

inline bool isCleanup(const InjectorPostCommand& command, InjectorCleanupPost action) {
    return command == InjectorPostCommand::cleanup(action);
}

}  // namespace veltrin::test
