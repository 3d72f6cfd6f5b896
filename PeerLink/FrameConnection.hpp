#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <asio/ip/tcp.hpp>

#include "PeerLink/ByteStream.hpp"
#include "PeerLink/TransportConnectivity.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

class SerialQueue;

// Progress and faults of the TCP connection under a FrameConnection.
struct FrameConnectionConnectivity {
    struct Waiting {
        TransportConnectivityFailure failure;
        bool operator==(const Waiting&) const = default;
    };
    struct Failed {
        TransportConnectivityFailure failure;
        bool operator==(const Failed&) const = default;
    };
    struct Ready { bool operator==(const Ready&) const = default; };

    std::variant<Waiting, Failed, Ready> value;
    bool operator==(const FrameConnectionConnectivity&) const = default;
};

struct FrameConnectionSendFailure {
    struct InvalidBodyLength {
        std::int64_t count;
        bool operator==(const InvalidBodyLength&) const = default;
    };
    struct Transport {
        TransportConnectivityFailure failure;
        bool operator==(const Transport&) const = default;
    };
    struct Closed { bool operator==(const Closed&) const = default; };

    std::variant<InvalidBodyLength, Transport, Closed> value;
    bool operator==(const FrameConnectionSendFailure&) const = default;
};

// One TCP connection (or another byte stream) as a two-way stream of length-prefixed frames:
// a 4-byte big-endian body length in 1...65536, then the body.
//
// Confined to the serial queue passed to start(): every handler runs there, and the owner
// calls sendFrame() and teardown() from there; sendFrameFromAnyThread() is the one call
// made elsewhere. The connection is closed on the first framing or transport fault, and
// onClosed is called at most once (never after teardown). Asio allows one write in flight
// per socket, so frames wait in a FIFO and go out in order; at most `maximumQueuedBytes`
// of them. The write side (the FIFO, the write under way, the stream's close) is kept under
// `writeLock_`, so a frame from another thread can go straight to an idle socket.
class FrameConnection : public std::enable_shared_from_this<FrameConnection> {
public:
    static constexpr std::uint32_t maximumBodyLength = 65536;
    // Framed bytes waiting or being written; a send beyond this fails the connection
    // (a transport failure), so a peer that stops reading cannot grow the queue.
    static constexpr std::size_t maximumQueuedBytes = 262144;

    using Socket = asio::ip::tcp::socket;
    using SendResult = std::expected<void, FrameConnectionSendFailure>;
    using SendCompletion = std::function<void(SendResult)>;

    // A connection accepted by a listener (already connected).
    static std::shared_ptr<FrameConnection> accepted(Socket socket);
    // A connection that dials `target` when started; the socket must be unopened.
    static std::shared_ptr<FrameConnection> dialling(Socket socket, asio::ip::tcp::endpoint target);
    // A connection over a stream that is already established (its completions on the queue
    // passed to start()).
    static std::shared_ptr<FrameConnection> over(std::shared_ptr<ByteStream> stream);

    ~FrameConnection();

    std::function<void(Bytes)> onFrame;
    std::function<void()> onClosed;
    std::function<void(FrameConnectionConnectivity)> onConnectivity;

    void start(SerialQueue& queue);
    void sendFrame(Bytes body, SendCompletion completion);
    void sendFrame(Bytes body);
    // From a thread other than the queue: the frame goes to the socket on this thread when
    // nothing is waiting or being written, else it waits in the FIFO like any other. When the
    // kernel took it whole, the completion is handed back for the caller to run once it holds
    // no lock; otherwise it runs on the queue, and a frame refused (closed, too long, FIFO
    // full) fails there as sendFrame() would.
    [[nodiscard]] SendCompletion sendFrameFromAnyThread(Bytes body, SendCompletion completion);
    void teardown();

    bool didNotifyClosed() const { return didNotifyClosed_; }
    // The peer's address, once connected.
    std::optional<asio::ip::tcp::endpoint> remoteEndpoint() const;

private:
    struct PendingWrite {
        std::shared_ptr<Bytes> frame;
        SendCompletion completion;
    };

    FrameConnection(std::shared_ptr<ByteStream> stream, bool dialling);

    void becameReady();
    void connectionFailed(const std::error_code& error);
    void readHeader();
    void readBody(std::uint32_t length);
    void closeOnce();
    void cancelConnection();
    void writeNext();          // under writeLock_, on the queue
    void failQueuedWrites();   // under writeLock_

    std::shared_ptr<ByteStream> stream_;
    bool dialling_;
    bool connected_;
    bool started_ = false;
    std::atomic<bool> didNotifyClosed_ = false;
    std::mutex writeLock_;
    bool writeInFlight_ = false;
    std::deque<PendingWrite> writes_;
    std::size_t queuedBytes_ = 0;  // frames in writes_ and the one being written
    std::array<std::uint8_t, 4> header_{};
};

}  // namespace veltrin
