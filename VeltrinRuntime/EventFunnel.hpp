#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace veltrin {

// What a funnel keeps when its consumer falls behind. The runtime always funnels unbounded.
struct EventFunnelBuffering {
    enum class Kind { unbounded, oldest, newest };
    Kind kind = Kind::unbounded;
    std::size_t limit = 0;

    static EventFunnelBuffering unbounded() { return {}; }
    // At most `limit` buffered events; a further one is dropped.
    static EventFunnelBuffering bufferingOldest(std::size_t limit) { return {Kind::oldest, limit}; }
    // At most `limit` buffered events; a further one pushes out the oldest.
    static EventFunnelBuffering bufferingNewest(std::size_t limit) { return {Kind::newest, limit}; }
};

// Many producers, one consumer: every asynchronous input reaches the consumer's executor
// through one queue. `emit` never blocks and never waits for the consumer; events of one
// producer keep their order, events of different producers are ordered by their arrival.
// After `finish` further events are dropped, and the consumer ends once it has taken the
// ones already buffered. Hold it in a std::shared_ptr: the consumer's coroutine and every
// producer's closure share it.
template <typename Event>
class EventFunnel {
public:
    explicit EventFunnel(EventFunnelBuffering buffering = EventFunnelBuffering::unbounded()) : buffering_(buffering) {}
    EventFunnel(const EventFunnel&) = delete;
    EventFunnel& operator=(const EventFunnel&) = delete;

    // Callable from any thread. What happens to the event (buffered, dropped) is not reported.
    void emit(Event event) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            if (buffering_.kind != EventFunnelBuffering::Kind::unbounded && buffer_.size() >= buffering_.limit) {
                if (buffering_.kind == EventFunnelBuffering::Kind::oldest || buffering_.limit == 0) return;
                buffer_.pop_front();
            }
            buffer_.push_back(std::move(event));
            wake = std::exchange(waiter_, nullptr);
        }
        if (wake) wake();
    }

    // Ends the stream. Again does nothing.
    void finish() {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
            wake = std::exchange(waiter_, nullptr);
        }
        if (wake) wake();
    }

    // The consumer's read (one consumer only): the next event, or none once the funnel is
    // finished and every buffered event has been taken. The consumer resumes on its own
    // executor.
    asio::awaitable<std::optional<Event>> next() {
        while (true) {
            if (!taken_.empty()) {
                std::optional<Event> event(std::move(taken_.front()));
                taken_.pop_front();
                co_return event;
            }
            bool ended = false;
            {
                std::lock_guard lock(mutex_);
                // Take everything at once, so the consumer locks once per batch, not per event.
                taken_.swap(buffer_);
                ended = taken_.empty() && finished_;
            }
            if (ended) co_return std::nullopt;
            if (taken_.empty()) co_await waitForEvents(asio::use_awaitable);
        }
    }

private:
    template <typename CompletionToken>
    auto waitForEvents(CompletionToken&& token) {
        return asio::async_initiate<CompletionToken, void()>(
            [this](auto handler) {
                auto executor = asio::get_associated_executor(handler);
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                std::function<void()> resume = [held, executor] { asio::post(executor, std::move(*held)); };
                {
                    std::lock_guard lock(mutex_);
                    if (buffer_.empty() && !finished_) {
                        waiter_ = std::move(resume);
                        return;
                    }
                }
                resume();
            },
            token);
    }

    const EventFunnelBuffering buffering_;
    std::mutex mutex_;
    std::deque<Event> buffer_;
    bool finished_ = false;
    std::function<void()> waiter_;
    std::deque<Event> taken_;  // the consumer's own batch
};

}  // namespace veltrin
