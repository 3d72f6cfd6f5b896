#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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
                buffer_.erase(buffer_.begin());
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
            if (takenIndex_ < taken_.size()) co_return std::optional<Event>(std::move(taken_[takenIndex_++]));
            taken_.clear();
            takenIndex_ = 0;
            // After a backlog, give its memory back rather than keep it for the life of the funnel.
            if (taken_.capacity() > keptCapacity) std::vector<Event>().swap(taken_);
            bool ended = false;
            {
                std::lock_guard lock(mutex_);
                // Take everything at once, so the consumer locks once per batch, not per event;
                // the emptied batch becomes the producers' buffer, so a steady flow allocates
                // nothing.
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

    // Buffered events a drained batch may keep room for.
    static constexpr std::size_t keptCapacity = 1024;

    const EventFunnelBuffering buffering_;
    std::mutex mutex_;
    std::vector<Event> buffer_;
    bool finished_ = false;
    std::function<void()> waiter_;
    std::vector<Event> taken_;  // the consumer's own batch
    std::size_t takenIndex_ = 0;  // its next event
};

}  // namespace veltrin
