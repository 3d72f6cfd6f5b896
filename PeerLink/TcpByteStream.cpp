#include "PeerLink/TcpByteStream.hpp"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace veltrin {

TcpByteStream::TcpByteStream(asio::ip::tcp::socket socket, std::optional<asio::ip::tcp::endpoint> target)
    : socket_(std::move(socket)), target_(target) {}

void TcpByteStream::connect(std::function<void(const std::error_code&)> completion) {
    if (!target_) {
        asio::post(socket_.get_executor(), [completion = std::move(completion)] { completion({}); });
        return;
    }
    socket_.async_connect(*target_, std::move(completion));
}

void TcpByteStream::read(std::span<std::uint8_t> buffer, Completion completion) {
    asio::async_read(socket_, asio::buffer(buffer.data(), buffer.size()), std::move(completion));
}

void TcpByteStream::write(std::span<const std::uint8_t> buffer, Completion completion) {
    asio::async_write(socket_, asio::buffer(buffer.data(), buffer.size()), std::move(completion));
}

void TcpByteStream::post(std::function<void()> work) { asio::post(socket_.get_executor(), std::move(work)); }

void TcpByteStream::close() {
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

std::optional<asio::ip::tcp::endpoint> TcpByteStream::remoteEndpoint() const {
    std::error_code error;
    auto endpoint = socket_.remote_endpoint(error);
    if (error) return std::nullopt;
    return endpoint;
}

}  // namespace veltrin
