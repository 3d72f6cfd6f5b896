#pragma once

#include <optional>

#include <asio/ip/tcp.hpp>

#include "PeerLink/ByteStream.hpp"

namespace veltrin {

// A ByteStream over a TCP socket of a serial queue's context: an accepted socket, or one
// that connects to `target` when connect() is called.
class TcpByteStream final : public ByteStream {
public:
    explicit TcpByteStream(asio::ip::tcp::socket socket, std::optional<asio::ip::tcp::endpoint> target = std::nullopt);

    void connect(std::function<void(const std::error_code&)> completion) override;
    void read(std::span<std::uint8_t> buffer, Completion completion) override;
    void write(std::span<const std::uint8_t> buffer, Completion completion) override;
    std::size_t writeNow(std::span<const std::uint8_t> buffer) override;
    void post(std::function<void()> work) override;
    void close() override;
    std::optional<asio::ip::tcp::endpoint> remoteEndpoint() const override;

private:
    asio::ip::tcp::socket socket_;
    std::optional<asio::ip::tcp::endpoint> target_;
};

}  // namespace veltrin
