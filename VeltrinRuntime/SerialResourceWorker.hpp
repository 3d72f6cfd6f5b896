#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>

#include "Toolkit/Precondition.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// Owns one resource instance (a camera source, a listener, a dialer, a browser or a path
// monitor) and makes, starts and tears it down on a serial queue of its own under a
// generation. However start and stop requests interleave, the worker ends in the state the
// last request asked for (as far as `make` succeeds), and every superseded instance is torn
// down exactly once:
// - a start superseded before its turn never calls `make`;
// - one superseded while `make` runs tears its new instance down at once;
// - a start while an instance is installed makes the new one, tears the old one down, then
//   installs the new one;
// - `make` giving none keeps whatever was installed.
// `start` and `stop` complete (through the token's executor: an awaiting coroutine resumes
// where it ran) once their turn on the queue has run; nobody waits on the queue itself.
// Destroying the worker does not tear an installed instance down: stop it first.
template <typename Resource>
class SerialResourceWorker {
public:
    using Make = std::function<std::optional<Resource>(std::uint64_t generation)>;
    using Teardown = std::function<void(Resource)>;

    SerialResourceWorker(std::string label, Make make, Teardown teardown)
        : state_(std::make_shared<State>(std::move(make), std::move(teardown))),
          opQueue_(std::make_unique<SerialQueue>(std::move(label))) {}

    ~SerialResourceWorker() {
        // Turns still queued find the worker gone and only complete their callers.
        state_.reset();
        opQueue_->shutdown();
    }

    SerialResourceWorker(const SerialResourceWorker&) = delete;
    SerialResourceWorker& operator=(const SerialResourceWorker&) = delete;

    // Requests a running instance; completes once the queued attempt has run, whatever it gave.
    template <typename CompletionToken>
    auto start(CompletionToken&& token) {
        return request(true, std::forward<CompletionToken>(token));
    }

    // Requests no instance; completes once the queued stop has run.
    template <typename CompletionToken>
    auto stop(CompletionToken&& token) {
        return request(false, std::forward<CompletionToken>(token));
    }

    // The three readings wait for every turn queued before them. Reading them from inside
    // `make` or `teardown` (which run on the worker's queue) is a programming error.
    bool isRunning() const {
        return read([](const State& s) { return s.live.has_value(); }).value_or(false);
    }
    std::uint64_t currentGeneration() const {
        return read([](const State& s) { return s.runningGeneration; }).value_or(0);
    }
    std::optional<Resource> currentResource() const {
        return read([](const State& s) { return s.live; }).value_or(std::nullopt);
    }
    // The installed instance with the generation it was made under, in one view.
    struct Installed {
        std::optional<Resource> resource;
        std::uint64_t generation = 0;
    };
    Installed installed() const {
        return read([](const State& s) { return Installed{s.live, s.runningGeneration}; }).value_or(Installed{});
    }

private:
    struct State {
        State(Make m, Teardown t) : make(std::move(m)), teardown(std::move(t)) {}

        const Make make;
        const Teardown teardown;
        std::mutex lock;                      // guards the two desired fields
        std::uint64_t desiredGeneration = 0;  // advanced on every request
        bool desiredRunning = false;
        std::optional<Resource> live;         // only on the queue
        std::uint64_t runningGeneration = 0;  // only on the queue; 0 while none is installed

        bool isDesired(std::uint64_t generation) {
            std::lock_guard guard(lock);
            return desiredGeneration == generation && desiredRunning;
        }

        void performStart(std::uint64_t generation) {
            {
                std::lock_guard guard(lock);
                if (desiredGeneration != generation) return;
            }
            std::optional<Resource> made = make(generation);
            if (!made) return;
            if (!isDesired(generation)) {
                teardown(std::move(*made));
                return;
            }
            if (live) {
                Resource old = std::move(*live);
                live.reset();
                runningGeneration = 0;
                teardown(std::move(old));
            }
            live = std::move(made);
            runningGeneration = generation;
        }

        void performStop() {
            if (!live) return;
            Resource removed = std::move(*live);
            live.reset();
            runningGeneration = 0;
            teardown(std::move(removed));
        }
    };

    template <typename CompletionToken>
    auto request(bool running, CompletionToken&& token) {
        return asio::async_initiate<CompletionToken, void()>(
            [this, running](auto handler) {
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                std::weak_ptr<State> weak = state_;
                std::lock_guard guard(state_->lock);
                // Skips 0, which stands for "none installed".
                if (++state_->desiredGeneration == 0) state_->desiredGeneration = 1;
                state_->desiredRunning = running;
                const std::uint64_t generation = state_->desiredGeneration;
                // Queued under the lock, so the queue's order is the order of the generations.
                opQueue_->async([weak, generation, running, held] {
                    if (auto state = weak.lock()) {
                        if (running) {
                            state->performStart(generation);
                        } else {
                            state->performStop();
                        }
                    }
                    asio::dispatch(std::move(*held));
                });
            },
            token);
    }

    template <typename Reading>
    auto read(Reading reading) const {
        requirePrecondition(!opQueue_->isCurrent(),
                            "SerialResourceWorker: its state is read from inside make or teardown");
        return opQueue_->syncResult([&] { return reading(*state_); });
    }

    std::shared_ptr<State> state_;
    std::unique_ptr<SerialQueue> opQueue_;
};

}  // namespace veltrin
