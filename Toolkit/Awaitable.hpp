#pragma once

// Names Asio's coroutine result type without parsing Asio: a header that only declares
// coroutines includes this; a source that defines or awaits one includes <asio/awaitable.hpp>.
namespace asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace asio

namespace veltrin {

// Exactly `asio::awaitable<T>` (Asio's default executor).
template <typename T>
using Awaitable = asio::awaitable<T, asio::any_io_executor>;

}  // namespace veltrin
