#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <filesystem>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/Support/MainExecutorDriving.hpp"

namespace veltrin::test_support {

// Starts `operation` on the manual main executor; its result lands in the returned slot.
template <typename T>
std::shared_ptr<std::optional<T>> startOnMain(ManualRuntimeScheduler& main, asio::awaitable<T> operation) {
    auto result = std::make_shared<std::optional<T>>();
    asio::co_spawn(MainExecutorAsioAdapter(main), std::move(operation), [result](std::exception_ptr failure, T value) {
        if (failure) std::rethrow_exception(failure);
        result->emplace(std::move(value));
    });
    return result;
}

template <typename T>
asio::awaitable<void> storeResult(asio::awaitable<T> operation, std::shared_ptr<std::optional<T>> slot) {
    slot->emplace(co_await std::move(operation));
}

// Runs `operation` on the manual main executor to its end and gives its value (which need not
// be default constructible); fails the test when it does not end.
template <typename T>
T finishOnMain(ManualRuntimeScheduler& main, asio::awaitable<T> operation) {
    auto slot = std::make_shared<std::optional<T>>();
    asio::co_spawn(MainExecutorAsioAdapter(main), storeResult(std::move(operation), slot),
                   [](std::exception_ptr failure) {
                       if (failure) std::rethrow_exception(failure);
                   });
    // When it did not end, the empty slot throws and the test fails there.
    EXPECT_TRUE(runDueUntil(main, [&] { return slot->has_value(); })) << "the operation did not end";
    return std::move(slot->value());
}

// A point where a fake's coroutine waits until the test opens it.
class Gate {
public:
    asio::awaitable<void> wait() {
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this](auto handler) {
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                resume_ = [held] { std::move (*held)(); };
            },
            asio::use_awaitable);
    }
    bool isWaiting() const { return static_cast<bool>(resume_); }
    void open() {
        auto resume = std::move(resume_);
        resume_ = nullptr;
        if (resume) resume();
    }

private:
    std::function<void()> resume_;
};

// A fresh private folder under the system's temporary folder, removed at the end.
struct TemporaryFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("veltrin-app-test-" + makeLowercaseUuid());
    TemporaryFolder() { std::filesystem::create_directories(path); }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace veltrin::test_support
