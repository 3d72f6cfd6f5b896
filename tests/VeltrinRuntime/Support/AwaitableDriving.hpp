#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/OneShotValue.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin::awaitable_test {

inline constexpr auto generousBound = std::chrono::seconds(20);

// The callers' one thread. A caller on a pool of threads could be resumed on another one
// while the thread that handed its request to a service's queue is still inside that hand-off,
// and the test could then destroy the service (and its queue) under it.
inline SerialQueue& callerQueue() {
    static SerialQueue queue("test.awaitable-callers");
    return queue;
}

// Runs `operation` on the callers' thread; the future gives its value.
template <typename T>
std::future<T> start(asio::awaitable<T> operation) {
    return asio::co_spawn(callerQueue().context(), std::move(operation), asio::use_future);
}

// Once the value is there, waits until the callers' thread has also left the hand-off that
// gave it (which may still hold an executor of a service's queue), so the test can then
// destroy the service.
template <typename T>
bool finishes(std::future<T>& future) {
    if (future.wait_for(generousBound) != std::future_status::ready) return false;
    callerQueue().sync([] {});
    return true;
}

template <typename T>
bool stillRunning(std::future<T>& future) {
    return future.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

inline bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + generousBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A value a coroutine awaits until the test opens it.
template <typename T>
struct Gate {
    std::shared_ptr<OneShotValue<T>> value = std::make_shared<OneShotValue<T>>();
    void open(T result) { value->resolve(std::move(result)); }
    asio::awaitable<T> wait() const {
        auto held = value;
        co_return co_await held->value(asio::use_awaitable);
    }
};

}  // namespace veltrin::awaitable_test
