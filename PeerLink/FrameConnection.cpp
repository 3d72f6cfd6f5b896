#include "PeerLink/FrameConnection.hpp"

#include <cerrno>

#include "PeerLink/TcpByteStream.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {
namespace {

FrameConnectionSendFailure transportFailure(const std::error_code& error) {
    return {FrameConnectionSendFailure::Transport{TransportConnectivityMapper::failure(error)}};
}

}  // namespace

std::shared_ptr<FrameConnection> FrameConnection::accepted(Socket socket) {
    return over(std::make_shared<TcpByteStream>(std::move(socket)));
}

std::shared_ptr<FrameConnection> FrameConnection::dialling(Socket socket, asio::ip::tcp::endpoint target) {
    return std::shared_ptr<FrameConnection>(
        new FrameConnection(std::make_shared<TcpByteStream>(std::move(socket), target), true));
}

std::shared_ptr<FrameConnection> FrameConnection::over(std::shared_ptr<ByteStream> stream) {
    return std::shared_ptr<FrameConnection>(new FrameConnection(std::move(stream), false));
}

FrameConnection::FrameConnection(std::shared_ptr<ByteStream> stream, bool dialling)
    : stream_(std::move(stream)), dialling_(dialling), connected_(!dialling) {}

FrameConnection::~FrameConnection() {
    std::lock_guard lock(writeLock_);
    // Completions are owed even when the connection is gone.
    failQueuedWrites();
    // The reads under way point into this connection.
    stream_->close();
}

void FrameConnection::start(SerialQueue& queue) {
    (void)queue;  // the stream already belongs to the queue; handlers run there
    if (started_) return;
    started_ = true;
    if (didNotifyClosed_) return;
    std::weak_ptr<FrameConnection> weak = weak_from_this();
    if (dialling_) {
        stream_->connect([weak](const std::error_code& error) {
            auto self = weak.lock();
            if (!self || self->didNotifyClosed_) return;
            if (error) {
                self->connectionFailed(error);
            } else {
                self->becameReady();
            }
        });
        return;
    }
    // An accepted socket is already established: report it ready on the queue, and read.
    stream_->post([weak] {
        if (auto self = weak.lock(); self && !self->didNotifyClosed_) {
            if (self->onConnectivity) self->onConnectivity({FrameConnectionConnectivity::Ready{}});
        }
    });
    readHeader();
}

void FrameConnection::becameReady() {
    {
        std::lock_guard lock(writeLock_);
        connected_ = true;
    }
    if (onConnectivity) onConnectivity({FrameConnectionConnectivity::Ready{}});
    if (!didNotifyClosed_) {
        readHeader();
        std::lock_guard lock(writeLock_);
        writeNext();
    }
}

void FrameConnection::connectionFailed(const std::error_code& error) {
    didNotifyClosed_ = true;
    if (onConnectivity) {
        onConnectivity({FrameConnectionConnectivity::Failed{TransportConnectivityMapper::failure(error)}});
    }
    cancelConnection();
    if (onClosed) onClosed();
}

void FrameConnection::readHeader() {
    std::weak_ptr<FrameConnection> weak = weak_from_this();
    stream_->read(header_, [weak](const std::error_code& error, std::size_t count) {
        auto self = weak.lock();
        if (!self) return;
        if (self->didNotifyClosed_) return;
        if (error || count != self->header_.size()) {
            self->closeOnce();
            return;
        }
        ByteReader reader(self->header_);
        std::uint32_t length = *reader.u32();
        if (length == 0 || length > maximumBodyLength) {
            self->closeOnce();
            return;
        }
        self->readBody(length);
    });
}

void FrameConnection::readBody(std::uint32_t length) {
    auto body = std::make_shared<Bytes>(length);
    // The body read keeps the connection alive until the body has arrived.
    stream_->read(*body,
                     [self = shared_from_this(), body, length](const std::error_code& error, std::size_t count) {
                         if (self->didNotifyClosed_) return;
                         if (error || count != length) {
                             self->closeOnce();
                             return;
                         }
                         if (self->onFrame) self->onFrame(std::move(*body));
                         if (!self->didNotifyClosed_) self->readHeader();
                     });
}

void FrameConnection::closeOnce() {
    if (didNotifyClosed_) {
        cancelConnection();
        return;
    }
    didNotifyClosed_ = true;
    cancelConnection();
    if (onClosed) onClosed();
}

void FrameConnection::cancelConnection() {
    std::lock_guard lock(writeLock_);
    stream_->close();
    failQueuedWrites();
}

void FrameConnection::sendFrame(Bytes body) { sendFrame(std::move(body), [](SendResult) {}); }

void FrameConnection::sendFrame(Bytes body, SendCompletion completion) {
    if (didNotifyClosed_) {
        completion(std::unexpected(FrameConnectionSendFailure{FrameConnectionSendFailure::Closed{}}));
        return;
    }
    const std::size_t n = body.size();
    if (n == 0 || n > maximumBodyLength) {
        didNotifyClosed_ = true;
        cancelConnection();
        if (onClosed) onClosed();
        completion(std::unexpected(
            FrameConnectionSendFailure{FrameConnectionSendFailure::InvalidBodyLength{static_cast<std::int64_t>(n)}}));
        return;
    }
    std::unique_lock lock(writeLock_);
    // A peer that stops reading must not grow the queue without end: past the bound the
    // connection fails as a transport failure.
    if (queuedBytes_ + n + 4 > maximumQueuedBytes) {
        lock.unlock();
        closeOnce();
        completion(std::unexpected(transportFailure(std::make_error_code(std::errc::no_buffer_space))));
        return;
    }
    ByteWriter writer(n + 4);
    writer.u32(static_cast<std::uint32_t>(n));
    writer.raw(body);
    queuedBytes_ += n + 4;
    writes_.push_back({std::make_shared<Bytes>(std::move(writer).take()), std::move(completion)});
    writeNext();
}

void FrameConnection::writeNext() {
    // While dialling, frames wait until the connection is established.
    if (writeInFlight_ || writes_.empty() || !connected_) return;
    // What the kernel takes whole is written here, its completion after it on the queue: no write
    // stays in flight while the queue is busy, so a record another thread sends next goes out
    // from that thread.
    while (!writes_.empty()) {
        PendingWrite& next = writes_.front();
        const std::size_t written = stream_->writeNow(*next.frame);
        queuedBytes_ -= written;
        if (written < next.frame->size()) {
            if (written > 0) {
                next.frame = std::make_shared<Bytes>(next.frame->begin() + static_cast<std::ptrdiff_t>(written),
                                                     next.frame->end());
            }
            break;
        }
        if (next.completion) stream_->post([completion = std::move(next.completion)] { completion({}); });
        writes_.pop_front();
    }
    if (writes_.empty()) return;
    writeInFlight_ = true;
    PendingWrite write = std::move(writes_.front());
    writes_.pop_front();
    std::weak_ptr<FrameConnection> weak = weak_from_this();
    stream_->write(*write.frame,
                      [weak, frame = write.frame, completion = std::move(write.completion)](
                          const std::error_code& error, std::size_t) {
                          auto self = weak.lock();
                          if (self) {
                              std::lock_guard lock(self->writeLock_);
                              self->writeInFlight_ = false;
                              self->queuedBytes_ -= frame->size();
                          }
                          if (error) {
                              if (self) self->closeOnce();
                              completion(std::unexpected(transportFailure(error)));
                              return;
                          }
                          completion({});
                          if (self) {
                              std::lock_guard lock(self->writeLock_);
                              self->writeNext();
                          }
                      });
}

FrameConnection::SendCompletion FrameConnection::sendFrameFromAnyThread(Bytes body, SendCompletion completion) {
    const std::size_t n = body.size();
    std::shared_ptr<Bytes> frame;
    if (n > 0 && n <= maximumBodyLength) {
        ByteWriter writer(n + 4);
        writer.u32(static_cast<std::uint32_t>(n));
        writer.raw(body);
        frame = std::make_shared<Bytes>(std::move(writer).take());
    }
    std::weak_ptr<FrameConnection> weak = weak_from_this();
    std::unique_lock lock(writeLock_);
    if (!frame || didNotifyClosed_ || queuedBytes_ + frame->size() > maximumQueuedBytes) {
        lock.unlock();
        // Refused on the queue, as sendFrame() refuses it there (it may close the connection).
        stream_->post([weak, body = std::move(body), completion = std::move(completion)]() mutable {
            if (auto self = weak.lock()) {
                self->sendFrame(std::move(body), std::move(completion));
            } else {
                completion(std::unexpected(FrameConnectionSendFailure{FrameConnectionSendFailure::Closed{}}));
            }
        });
        return nullptr;
    }
    queuedBytes_ += frame->size();
    if (writeInFlight_ || !writes_.empty() || !connected_) {
        // Behind the frames already waiting: the write under way, the one posted, or the
        // connection's becoming ready takes it on.
        writes_.push_back({std::move(frame), std::move(completion)});
        return nullptr;
    }
    const std::size_t written = stream_->writeNow(*frame);
    queuedBytes_ -= written;
    if (written == frame->size()) return completion;
    // What the kernel did not take waits, first in line, for the queue to write it.
    writes_.push_back({std::make_shared<Bytes>(frame->begin() + static_cast<std::ptrdiff_t>(written), frame->end()),
                       std::move(completion)});
    lock.unlock();
    stream_->post([weak] {
        if (auto self = weak.lock()) {
            std::lock_guard writeLock(self->writeLock_);
            self->writeNext();
        }
    });
    return nullptr;
}

void FrameConnection::failQueuedWrites() {
    // Frames that never reached the socket fail as cancelled, like the one in flight.
    auto pending = std::move(writes_);
    writes_.clear();
    for (const auto& write : pending) queuedBytes_ -= write.frame->size();
    if (pending.empty()) return;
    const auto cancelled = std::make_error_code(std::errc::operation_canceled);
    stream_->post([pending = std::move(pending), cancelled]() mutable {
        for (auto& write : pending) write.completion(std::unexpected(transportFailure(cancelled)));
    });
}

void FrameConnection::teardown() {
    didNotifyClosed_ = true;
    onFrame = nullptr;
    onClosed = nullptr;
    onConnectivity = nullptr;
    cancelConnection();
}

std::optional<asio::ip::tcp::endpoint> FrameConnection::remoteEndpoint() const { return stream_->remoteEndpoint(); }

}  // namespace veltrin
