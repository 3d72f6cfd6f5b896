#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <system_error>

#include <asio/ip/tcp.hpp>

namespace veltrin {

// The two-way byte stream under a FrameConnection: a TCP socket in the programs, or bytes in
// memory for a driver that must not depend on a network. Every completion runs on the serial
// queue the stream belongs to, never inside the call that started it.
class ByteStream {
public:
    using Completion = std::function<void(const std::error_code&, std::size_t)>;

    virtual ~ByteStream() = default;

    // Connects a dialling stream; a stream that is already connected completes at once.
    virtual void connect(std::function<void(const std::error_code&)> completion) = 0;
    // Fills all of `buffer`, or completes with an error and the count read. The buffer must
    // outlive the completion or the stream's close(), whichever comes first.
    virtual void read(std::span<std::uint8_t> buffer, Completion completion) = 0;
    // Writes all of `buffer` (kept alive by the caller until it completes).
    virtual void write(std::span<const std::uint8_t> buffer, Completion completion) = 0;
    // From any thread, with no write under way: what of `buffer` the stream takes at once,
    // without waiting (nothing, the default, when it cannot). Never concurrent with close().
    virtual std::size_t writeNow(std::span<const std::uint8_t> buffer) {
        (void)buffer;
        return 0;
    }
    // Runs `work` on the stream's queue, after the caller's turn.
    virtual void post(std::function<void()> work) = 0;
    // Ends both directions; reads and writes under way complete with an error.
    virtual void close() = 0;
    // The peer's address, when it has one.
    virtual std::optional<asio::ip::tcp::endpoint> remoteEndpoint() const = 0;
};

}  // namespace veltrin
