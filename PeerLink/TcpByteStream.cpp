#include "PeerLink/TcpByteStream.hpp"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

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

std::size_t TcpByteStream::writeNow(std::span<const std::uint8_t> buffer) {
    if (!socket_.is_open()) return 0;
    // Whatever the kernel does not take now (or an error) is left to write(), which reports it.
    const ssize_t sent = ::send(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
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
