#pragma once

// The link targets' connection: a byte stream in memory on a manual serial queue, so what
// they fuzz runs without sockets, threads or a wall clock. What the far end sends waits until
// this end reads it; what this end writes collects until the far end takes it.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "PeerLink/ByteStream.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

class MemoryByteStream final : public ByteStream {
public:
    explicit MemoryByteStream(SerialQueue& queue) : queue_(queue) {}

    // The far end's bytes, then the end of what it sends.
    void deliver(ByteView bytes) {
        incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
        serve();
    }
    void endIncoming() {
        incomingEnded_ = true;
        serve();
    }
    // What this end has written since the last call.
    Bytes takeWritten() { return std::exchange(written_, {}); }

    void connect(std::function<void(const std::error_code&)> completion) override {
        post([completion = std::move(completion)] { completion({}); });
    }

    void read(std::span<std::uint8_t> buffer, Completion completion) override {
        if (closed_) {
            complete(std::move(completion), asio::error::operation_aborted, 0);
            return;
        }
        pending_ = PendingRead{buffer, std::move(completion)};
        serve();
    }

    void write(std::span<const std::uint8_t> buffer, Completion completion) override {
        if (closed_) {
            complete(std::move(completion), asio::error::broken_pipe, 0);
            return;
        }
        written_.insert(written_.end(), buffer.begin(), buffer.end());
        complete(std::move(completion), {}, buffer.size());
    }

    void post(std::function<void()> work) override { asio::post(queue_.context(), std::move(work)); }

    void close() override {
        closed_ = true;
        if (auto pending = std::exchange(pending_, std::nullopt)) {
            complete(std::move(pending->completion), asio::error::operation_aborted, 0);
        }
    }

    std::optional<asio::ip::tcp::endpoint> remoteEndpoint() const override { return std::nullopt; }

private:
    struct PendingRead {
        std::span<std::uint8_t> buffer;
        Completion completion;
    };

    // Fills the waiting read when its bytes (or the end) have come, as a socket read would.
    void serve() {
        if (!pending_ || closed_) return;
        const std::size_t available = incoming_.size() - consumed_;
        if (available < pending_->buffer.size() && !incomingEnded_) return;
        const std::size_t count = std::min(available, pending_->buffer.size());
        std::copy_n(incoming_.begin() + static_cast<std::ptrdiff_t>(consumed_), count, pending_->buffer.begin());
        consumed_ += count;
        auto pending = std::exchange(pending_, std::nullopt);
        const std::error_code error = count == pending->buffer.size() ? std::error_code() : asio::error::eof;
        complete(std::move(pending->completion), error, count);
    }

    void complete(Completion completion, std::error_code error, std::size_t count) {
        post([completion = std::move(completion), error, count] { completion(error, count); });
    }

    SerialQueue& queue_;
    Bytes incoming_;
    std::size_t consumed_ = 0;
    bool incomingEnded_ = false;
    Bytes written_;
    std::optional<PendingRead> pending_;
    bool closed_ = false;
};

}  // namespace veltrin
