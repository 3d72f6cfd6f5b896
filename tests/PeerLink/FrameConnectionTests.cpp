#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "PeerLink/FrameConnection.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// Records everything a FrameConnection reports, from its queue.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> frames;
    int closed = 0;
    std::vector<FrameConnectionConnectivity> connectivity;

    void attach(FrameConnection& c) {
        c.onFrame = [this](Bytes b) { update([&] { frames.push_back(std::move(b)); }); };
        c.onClosed = [this] { update([&] { ++closed; }); };
        c.onConnectivity = [this](FrameConnectionConnectivity s) { update([&] { connectivity.push_back(s); }); };
    }
    template <typename F>
    void update(F f) {
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }
    template <typename P>
    bool waitFor(P predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, predicate);
    }
};

// A server-side FrameConnection on a serial queue, with a plain blocking peer socket.
class Harness {
public:
    Harness() {
        tcp::acceptor acceptor(clientContext, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        peer.connect(acceptor.local_endpoint());
        tcp::socket accepted(queue.context());
        tcp::socket raw = acceptor.accept();
        // Move the accepted descriptor onto the queue's context.
        accepted.assign(tcp::v4(), raw.release());
        sendSide = ::dup(accepted.native_handle());
        connection = FrameConnection::accepted(std::move(accepted));
        recorder.attach(*connection);
        queue.sync([&] { connection->start(queue); });
    }
    ~Harness() {
        queue.sync([&] { connection->teardown(); });
        queue.shutdown();
        ::close(sendSide);
    }

    // From now on the connection's socket refuses every send (EPIPE) while its reads
    // stay open: the next write fails in the socket, not for a framing reason.
    void breakSends() { ASSERT_EQ(::shutdown(sendSide, SHUT_WR), 0); }

    // The peer reads nothing: the connection's socket takes bytes until the kernel holds no more,
    // so the next frame's write stays in flight.
    void fillSendBuffer() {
        const std::vector<std::uint8_t> chunk(65536);
        while (::send(sendSide, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
        }
    }

    void peerWrite(const Bytes& bytes) { asio::write(peer, asio::buffer(bytes)); }
    Bytes peerRead(std::size_t n) {
        Bytes out(n);
        asio::read(peer, asio::buffer(out));
        return out;
    }
    bool peerSeesEof() {
        std::uint8_t b;
        std::error_code error;
        peer.read_some(asio::buffer(&b, 1), error);
        return error == asio::error::eof || error == asio::error::connection_reset;
    }
    FrameConnection::SendResult send(Bytes body) {
        std::promise<FrameConnection::SendResult> result;
        queue.async([&] { connection->sendFrame(std::move(body), [&](auto r) { result.set_value(r); }); });
        auto future = result.get_future();
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
        return future.get();
    }

    SerialQueue queue{"test.frames"};
    asio::io_context clientContext;
    Recorder recorder;
    tcp::socket peer{clientContext};
    std::shared_ptr<FrameConnection> connection;
    int sendSide = -1;  // a second descriptor of the connection's socket
};

class FrameConnectionTest : public ::testing::Test, public Harness {};

Bytes framed(std::uint32_t length, const Bytes& body) {
    ByteWriter w;
    w.u32(length);
    w.raw(body);
    return std::move(w).take();
}

TEST_F(FrameConnectionTest, DeliversFramesWholeAndInOrder) {
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.connectivity.empty(); }));
    EXPECT_EQ(recorder.connectivity[0], FrameConnectionConnectivity{FrameConnectionConnectivity::Ready{}});

    Bytes two = framed(5, {1, 2, 3, 4, 5});
    Bytes second = framed(2, {9, 8});
    two.insert(two.end(), second.begin(), second.end());
    peerWrite(two);  // two frames in one segment
    const Bytes large = framed(65536, Bytes(65536, 0x77));
    for (std::size_t i = 0; i < large.size(); i += 1000) {  // one frame over many segments
        peerWrite(Bytes(large.begin() + i, large.begin() + std::min(large.size(), i + 1000)));
    }
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.frames.size() == 3; }));
    EXPECT_EQ(recorder.frames[0], (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(recorder.frames[1], (Bytes{9, 8}));
    EXPECT_EQ(recorder.frames[2], Bytes(65536, 0x77));
    EXPECT_EQ(recorder.closed, 0);
}

TEST_F(FrameConnectionTest, ZeroOrOversizedHeaderClosesOnce) {
    for (std::uint32_t bad : {0u, 65537u}) {
        SCOPED_TRACE(bad);
        Harness h;
        h.peerWrite(framed(bad, {}));
        ASSERT_TRUE(h.recorder.waitFor([&] { return h.recorder.closed == 1; }));
        EXPECT_TRUE(h.recorder.frames.empty());
        EXPECT_TRUE(h.peerSeesEof());
    }
}

TEST_F(FrameConnectionTest, PeerClosingMidBodyClosesOnce) {
    peerWrite(framed(10, {1, 2, 3}));
    peer.close();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.closed == 1; }));
    queue.sync([] {});
    EXPECT_EQ(recorder.closed, 1);
    EXPECT_TRUE(recorder.frames.empty());
}

TEST_F(FrameConnectionTest, SendFramesAndRefuseUnframeableBodies) {
    EXPECT_TRUE(send(Bytes(65536, 0xab)).has_value());
    EXPECT_TRUE(send({1, 2}).has_value());
    Bytes header = peerRead(4);
    EXPECT_EQ(header, (Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(peerRead(65536), Bytes(65536, 0xab));
    EXPECT_EQ(peerRead(6), (Bytes{0, 0, 0, 2, 1, 2}));

    auto empty = send({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), FrameConnectionSendFailure{FrameConnectionSendFailure::InvalidBodyLength{0}});
    EXPECT_EQ(recorder.closed, 1);
    auto later = send({1});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), FrameConnectionSendFailure{FrameConnectionSendFailure::Closed{}});
    EXPECT_TRUE(peerSeesEof());
}

TEST_F(FrameConnectionTest, OversizedSendClosesWithItsLength) {
    auto result = send(Bytes(65537, 0));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), FrameConnectionSendFailure{FrameConnectionSendFailure::InvalidBodyLength{65537}});
    EXPECT_EQ(recorder.closed, 1);
}

const FrameConnectionSendFailure kCancelled{FrameConnectionSendFailure::Transport{
    TransportConnectivityFailure::other(TransportConnectivityErrorDomain::posix, ECANCELED)}};
const FrameConnectionSendFailure kBrokenPipe{FrameConnectionSendFailure::Transport{
    TransportConnectivityFailure::other(TransportConnectivityErrorDomain::posix, EPIPE)}};

TEST_F(FrameConnectionTest, ASendTheSocketRefusesClosesOnceWithATransportFailure) {
    breakSends();
    auto result = send({1, 2});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kBrokenPipe);
    EXPECT_EQ(recorder.closed, 1);  // closed before the completion ran
    auto later = send({3});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), FrameConnectionSendFailure{FrameConnectionSendFailure::Closed{}});
    EXPECT_TRUE(peerSeesEof());
    queue.sync([] {});
    EXPECT_EQ(recorder.closed, 1);
}

// A frame the kernel takes whole leaves nothing in flight on the queue: while the queue is busy
// (a handler that has not returned), a frame sent from another thread goes out from that thread,
// after the first, and both complete.
TEST_F(FrameConnectionTest, AFrameTheKernelTookLeavesNoWriteInFlightForTheNextSender) {
    std::promise<void> entered, release;
    std::vector<FrameConnection::SendResult> first;
    queue.async([&] {
        connection->sendFrame(Bytes{1}, [&](FrameConnection::SendResult r) {
            recorder.update([&] { first.push_back(r); });
        });
        entered.set_value();
        release.get_future().wait();
    });
    entered.get_future().wait();
    FrameConnection::SendCompletion written = connection->sendFrameFromAnyThread(Bytes{2}, [](auto) {});
    release.set_value();
    EXPECT_TRUE(written) << "the second frame waited for the busy queue";
    EXPECT_EQ(peerRead(10), (Bytes{0, 0, 0, 1, 1, 0, 0, 0, 1, 2}));
    ASSERT_TRUE(recorder.waitFor([&] { return !first.empty(); }));
    EXPECT_TRUE(first[0].has_value());
}

TEST(FrameConnectionQueueTest, FramesQueuedBehindAWriteCompleteOnceWhenTheConnectionCloses) {
    struct Case {
        const char* name;
        bool breakSends;                                 // before the frames are sent
        std::function<void(FrameConnection&)> close;     // on the queue, right after them
        int closedReports;
        std::optional<FrameConnectionSendFailure> inFlight;  // checked when set
    };
    const Case cases[] = {
        {"the write in flight fails in the socket", true, [](FrameConnection&) {}, 1, kBrokenPipe},
        {"an unframeable send", false, [](FrameConnection& c) { c.sendFrame({}); }, 1, std::nullopt},
        {"the owner's teardown", false, [](FrameConnection& c) { c.teardown(); }, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<FrameConnection::SendResult>> results(3);
        {
            Harness h;
            if (c.breakSends) {
                h.breakSends();
            } else {
                h.fillSendBuffer();
            }
            // One queue turn: the first frame is in flight, the other two wait behind it.
            h.queue.sync([&] {
                for (std::size_t i = 0; i < results.size(); ++i) {
                    h.connection->sendFrame(Bytes{std::uint8_t(i + 1)}, [&, i](FrameConnection::SendResult r) {
                        h.recorder.update([&] { results[i].push_back(r); });
                    });
                }
                c.close(*h.connection);
            });
            ASSERT_TRUE(h.recorder.waitFor([&] {
                return std::ranges::all_of(results, [](const auto& r) { return !r.empty(); });
            }));
            h.queue.sync([] {});
            EXPECT_EQ(h.recorder.closed, c.closedReports);
        }
        // The connection is gone: nothing completed a second time.
        for (std::size_t i = 0; i < results.size(); ++i) ASSERT_EQ(results[i].size(), 1u) << "frame " << i;
        if (c.inFlight) {
            EXPECT_EQ(results[0][0], std::unexpected(*c.inFlight));
        }
        EXPECT_EQ(results[1][0], std::unexpected(kCancelled));
        EXPECT_EQ(results[2][0], std::unexpected(kCancelled));
    }
}

// A peer that never reads: frames pile up behind the socket until the queue bound, and
// the send that would pass it fails the connection instead.
TEST_F(FrameConnectionTest, PeerThatNeverReadsFailsTheConnectionAtTheQueueBound) {
    const int small = 4096;
    ASSERT_EQ(::setsockopt(sendSide, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const auto kQueueFull = FrameConnectionSendFailure{FrameConnectionSendFailure::Transport{
        TransportConnectivityMapper::failure(std::make_error_code(std::errc::no_buffer_space))}};

    std::vector<FrameConnection::SendResult> results;
    std::optional<FrameConnection::SendResult> refused;
    int sent = 0;
    // One frame per queue turn, so the writes in flight make what progress they can.
    for (; sent < 1000 && !refused; ++sent) {
        queue.sync([&] {
            connection->sendFrame(Bytes(FrameConnection::maximumBodyLength, 0x5a), [&](FrameConnection::SendResult r) {
                if (!refused && r == std::unexpected(kQueueFull)) {
                    refused = r;
                } else {
                    recorder.update([&] { results.push_back(r); });
                }
            });
        });
    }
    ASSERT_TRUE(refused) << "no send was refused after " << sent << " frames";
    EXPECT_LT(sent, 1000);
    EXPECT_EQ(recorder.closed, 1);  // closed before the refused send completed
    // Every frame accepted before completes once: sent, or cancelled by the close.
    ASSERT_TRUE(recorder.waitFor([&] { return results.size() == static_cast<std::size_t>(sent - 1); }));
    EXPECT_EQ(send({1}), std::unexpected(FrameConnectionSendFailure{FrameConnectionSendFailure::Closed{}}));
}

TEST_F(FrameConnectionTest, TeardownSilencesEverything) {
    queue.sync([&] { connection->teardown(); });
    peerWrite(framed(1, {1}));
    peer.close();
    auto result = send({1});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), FrameConnectionSendFailure{FrameConnectionSendFailure::Closed{}});
    queue.sync([] {});
    EXPECT_EQ(recorder.closed, 0);
    EXPECT_TRUE(recorder.frames.empty());
}

TEST(FrameConnectionDialTest, DialReadyAndRefused) {
    SerialQueue queue("test.dial");
    asio::io_context serverContext;
    tcp::acceptor acceptor(serverContext, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto target = acceptor.local_endpoint();

    std::shared_ptr<FrameConnection> connection;
    Recorder recorder;
    queue.sync([&] {
        connection = FrameConnection::dialling(tcp::socket(queue.context()), target);
        recorder.attach(*connection);
        connection->start(queue);
        connection->sendFrame({4, 2});  // queued until connected
    });
    tcp::socket server = acceptor.accept();
    Bytes got(6);
    asio::read(server, asio::buffer(got));
    EXPECT_EQ(got, (Bytes{0, 0, 0, 2, 4, 2}));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.connectivity.empty(); }));
    EXPECT_EQ(recorder.connectivity[0], FrameConnectionConnectivity{FrameConnectionConnectivity::Ready{}});
    queue.sync([&] { connection->teardown(); });

    // Nobody listens any more: the dial fails as refused, then closes.
    acceptor.close();
    Recorder refusedRecorder;
    queue.sync([&] {
        connection = FrameConnection::dialling(tcp::socket(queue.context()), target);
        refusedRecorder.attach(*connection);
        connection->start(queue);
    });
    ASSERT_TRUE(refusedRecorder.waitFor([&] { return refusedRecorder.closed == 1; }));
    ASSERT_EQ(refusedRecorder.connectivity.size(), 1u);
    EXPECT_EQ(refusedRecorder.connectivity[0],
              FrameConnectionConnectivity{FrameConnectionConnectivity::Failed{TransportConnectivityFailure::refused()}});
    queue.sync([&] { connection.reset(); });
}

}  // namespace
}  // namespace veltrin
