#pragma once

#include <exception>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

#include "Toolkit/MainExecutorAsioAdapter.hpp"

namespace veltrin {

// Starts `task` on the main executor, detached. A task that throws takes the program down
// rather than failing silently: failures the task expects are values it handles itself.
inline void spawnOnMainExecutor(MainExecutor& executor, asio::awaitable<void> task) {
    asio::co_spawn(MainExecutorAsioAdapter(executor), std::move(task), [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
    });
}

}  // namespace veltrin
