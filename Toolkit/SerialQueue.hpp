#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <asio/io_context.hpp>

namespace veltrin {

// A named serial executor: one thread runs the submitted work one item at a time,
// in submission order. This is what the system calls a serial dispatch queue:
// - isCurrent() tells whether the caller is running on this queue (queue-specific marking);
// - async() enqueues and returns at once;
// - sync() runs inline when already on the queue, otherwise hops on and waits;
// - timers run their handler on the queue;
// - Asio sockets created on context() complete on the queue's thread.
// Shutdown stops the thread after the work already running; work submitted later is dropped.
//
// A manual queue has no thread and no wall clock, for drivers that must not depend on
// timing: its work runs on the caller's thread inside runUntilIdle() (and sync()), and its
// timers fire only when advance() moves its clock past them. It is used from one thread.
class SerialQueue {
public:
    class Timer;
    struct Manual {};

    explicit SerialQueue(std::string label);
    SerialQueue(std::string label, Manual);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    bool isCurrent() const;

    void async(std::function<void()> work);

    // Runs `work` on the queue and waits for it. Inline when called on this queue.
    // Returns false (without running it) once the queue has shut down.
    bool sync(const std::function<void()>& work);

    // sync() that returns the value computed on the queue; nothing after shutdown.
    template <typename F>
    auto syncResult(F&& f) -> std::optional<std::invoke_result_t<F&>> {
        std::optional<std::invoke_result_t<F&>> out;
        sync([&] { out.emplace(f()); });
        return out;
    }

    // Runs `handler` on the queue after `delay`, then every `interval` if given,
    // until the returned timer is cancelled or destroyed. Cancelling on the queue
    // guarantees the handler does not run again.
    std::shared_ptr<Timer> schedule(std::chrono::nanoseconds delay,
                                    std::optional<std::chrono::nanoseconds> interval,
                                    std::function<void()> handler);

    // Manual queue only: runs the submitted work, and the work it submits, until none is left.
    void runUntilIdle();
    // Manual queue only: moves the clock on by `duration`, firing each timer that falls due
    // on the way (in due order, each followed by the work it submitted).
    void advance(std::chrono::nanoseconds duration);

    // Stops the thread; waits for it unless called on the queue itself. Idempotent.
    void shutdown();
    bool isShutDown() const;

    // The queue's Asio context: sockets and timers created on it complete on this queue.
    asio::io_context& context();

    struct Impl;

private:
    std::string label_;
    std::shared_ptr<Impl> impl_;
};

class SerialQueue::Timer {
public:
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void cancel();
    bool isCancelled() const;

    struct State;
    explicit Timer(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

}  // namespace veltrin
