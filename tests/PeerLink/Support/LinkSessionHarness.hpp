#pragma once

// Link session drivers under test and a scripted peer that speaks the link by hand.
//
// A driver runs on a real link queue over a real loopback TCP connection, with the fake
// credential store on both ends. The scripted peer is a blocking socket on the test
// thread with its own handshake machine: after the handshake it writes and reads sealed
// records one at a time, so a test can send exactly what a faulty or hostile peer would.

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "FakeCredentialStore.hpp"
#include "PeerLink/ControlCodec.hpp"
#include "PeerLink/Handshake.hpp"
#include "PeerLink/HandshakeMachine.hpp"
#include "PeerLink/V2Handshaker.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin::testing {

using asio::ip::tcp;

inline const PeerID kLinkHostID = *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555");
inline const PeerID kLinkSatelliteID = *PeerID::fromUuidString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
inline const Bytes kLinkPsk = Bytes(32, 0x5c);
inline const CredentialOffer kLinkOffer = CredentialOffer::stored(CredentialOffer::credentialTag(kLinkPsk));

inline const PeerID& linkPeerID(PeerRole role) { return role == PeerRole::host ? kLinkHostID : kLinkSatelliteID; }

inline HandshakeMachine linkMachine(PeerRole role) {
    return HandshakeMachine(role, linkPeerID(role), {kLinkOffer}, *Handshake::randomBytes(16), std::nullopt);
}

inline std::shared_ptr<FakeCredentialStore> linkStore(PeerRole role) {
    auto store = std::make_shared<FakeCredentialStore>();
    store->add(kLinkOffer, kLinkPsk, role == PeerRole::host ? "host-credential" : "satellite-credential");
    return store;
}

// Everything a driver reports, recorded from its link queue.
struct DriverEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LinkFailure> closes;
    std::vector<LinkSessionContext> linkUps;
    std::vector<std::pair<Bytes, double>> appPayloads;
    std::vector<std::pair<ControlMessage, double>> controls;
    std::vector<MotionLaneStatus> statuses;
    std::vector<ReceivedMotionSnapshot> snapshots;
    std::vector<FrameConnectionConnectivity> connectivity;

    template <typename F>
    void update(F f) {
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }
    template <typename P>
    bool waitFor(P predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return predicate(*this); });
    }
    template <typename F>
    auto read(F f) {
        std::lock_guard lock(mutex);
        return f(*this);
    }
};

// A commit store that holds the commit until the test releases it.
class GatedCommitStore : public PeerCommitStore {
public:
    explicit GatedCommitStore(std::shared_ptr<FakeCredentialStore> inner) : inner_(std::move(inner)) {}

    void commit(const AuthenticatedPeerCommit& commit, Completion completion) override {
        std::lock_guard lock(mutex_);
        held_.emplace(commit, std::move(completion));
        changed_.notify_all();
    }
    bool waitHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_.has_value(); });
    }
    void release() {
        std::optional<std::pair<AuthenticatedPeerCommit, Completion>> held;
        {
            std::lock_guard lock(mutex_);
            held = std::exchange(held_, std::nullopt);
        }
        if (held) inner_->commit(held->first, held->second);
    }

private:
    std::shared_ptr<FakeCredentialStore> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::pair<AuthenticatedPeerCommit, Completion>> held_;
};

// One driver on its own link queue, with every handler recorded.
class DriverHarness {
public:
    struct Options {
        LinkCapabilities capabilities = LinkCapabilities::supportedMask;
        double timeoutSeconds = 2.0;
        std::shared_ptr<PeerCommitStore> commitStore;
        std::optional<V2Handshaker::MotionBackends> motionBackends;

        static Options withTimeout(double seconds) {
            Options o;
            o.timeoutSeconds = seconds;
            return o;
        }
    };

    explicit DriverHarness(PeerRole role) : DriverHarness(role, Options{}) {}
    DriverHarness(PeerRole role, Options options)
        : role(role), options(std::move(options)),
          queue(std::make_shared<SerialQueue>(role == PeerRole::host ? "veltrin.listener.v2" : "veltrin.dialer.v2")),
          store(linkStore(role)) {}

    ~DriverHarness() {
        queue->sync([&] {
            if (driver) driver->teardown();
            driver.reset();
        });
        queue->shutdown();
        if (sendSide_ >= 0) ::close(sendSide_);
    }

    // A connection accepted from `peerContext`'s side: returns the peer's end.
    tcp::socket acceptFrom(asio::io_context& peerContext) {
        tcp::acceptor acceptor(peerContext, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        tcp::socket peer(peerContext);
        peer.connect(acceptor.local_endpoint());
        tcp::socket accepted = acceptor.accept();
        tcp::socket onQueue(queue->context());
        onQueue.assign(tcp::v4(), accepted.release());
        if (sendSide_ >= 0) ::close(sendSide_);
        sendSide_ = ::dup(onQueue.native_handle());
        start(FrameConnection::accepted(std::move(onQueue)));
        return peer;
    }

    // From now on the driver's accepted socket refuses every send (EPIPE) while its reads
    // stay open, so its next frame fails in the socket.
    bool breakSends() { return sendSide_ >= 0 && ::shutdown(sendSide_, SHUT_WR) == 0; }

    // A connection this driver dials to `target`.
    void dial(tcp::endpoint target) {
        start(FrameConnection::dialling(tcp::socket(queue->context()), target));
    }

    void start(std::shared_ptr<FrameConnection> connection) {
        queue->sync([&] {
            auto commitStore = options.commitStore ? options.commitStore : std::shared_ptr<PeerCommitStore>(store);
            driver = V2Handshaker::make(std::move(connection), linkMachine(role), 7, options.timeoutSeconds, queue,
                                        [this] { return static_cast<double>(++clockReadings); }, store,
                                        commitStore, options.capabilities, ticket);
            if (options.motionBackends) driver->motionBackends = *options.motionBackends;
            driver->isCurrent = [this] { return current.load(); };
            driver->onLinkUp = [this](const LinkSessionContext& c) { events.update([&] { events.linkUps.push_back(c); }); };
            driver->onClose = [this](LinkFailure f) { events.update([&] { events.closes.push_back(f); }); };
            driver->onAppPayload = [this](const Bytes& b, double at) {
                events.update([&] { events.appPayloads.emplace_back(b, at); });
            };
            driver->onControlPayload = [this](const ControlMessage& m, double at) {
                events.update([&] { events.controls.emplace_back(m, at); });
            };
            driver->onMotionLaneStatus = [this](const MotionLaneStatus& s, double) {
                events.update([&] { events.statuses.push_back(s); });
            };
            driver->onMotionSnapshot = [this](const ReceivedMotionSnapshot& s, double) {
                events.update([&] { events.snapshots.push_back(s); });
            };
            driver->onConnectivity = [this](const FrameConnectionConnectivity& c) {
                events.update([&] { events.connectivity.push_back(c); });
            };
            driver->start();
        });
    }

    // Runs `f(driver)` on the link queue and returns its result.
    template <typename F>
    auto run(F f) {
        return *queue->syncResult([&] { return f(*driver); });
    }

    bool waitLinked() {
        return events.waitFor([](DriverEvents& e) { return !e.linkUps.empty() || !e.closes.empty(); }) &&
               events.read([](DriverEvents& e) { return !e.linkUps.empty(); });
    }

    const PeerRole role;
    Options options;  // read when the connection starts
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<FakeCredentialStore> store;
    std::shared_ptr<HandshakeAttemptTicket> ticket = std::make_shared<HandshakeAttemptTicket>();
    std::atomic<bool> current{true};
    std::atomic<std::uint64_t> clockReadings{0};
    DriverEvents events;
    std::shared_ptr<V2Handshaker> driver;

private:
    int sendSide_ = -1;  // a second descriptor of the accepted socket
};

// The other end of a driver's connection, played by the test thread.
class ScriptedLinkPeer {
public:
    ScriptedLinkPeer(tcp::socket socket, PeerRole role)
        : socket_(std::move(socket)), machine_(linkMachine(role)), store_(linkStore(role)) {
        timeval timeout{10, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    void writeFrame(ByteView body) {
        ByteWriter writer(body.size() + 4);
        writer.u32(static_cast<std::uint32_t>(body.size()));
        writer.raw(body);
        asio::write(socket_, asio::buffer(writer.bytes()));
    }

    std::optional<Bytes> readFrame() {
        std::array<std::uint8_t, 4> header{};
        asio::read(socket_, asio::buffer(header), lastError_);
        if (lastError_) return std::nullopt;
        ByteReader reader(header);
        Bytes body(*reader.u32());
        asio::read(socket_, asio::buffer(body), lastError_);
        if (lastError_) return std::nullopt;
        return body;
    }

    // Sends the peer's hello and nothing more.
    void sendHello() {
        apply(machine_.start());
        started_ = true;
    }

    // Runs the peer's handshake machine until it is linked; false if it failed.
    bool handshake() {
        if (!started_) sendHello();
        while (!session_ && !failure_) {
            auto frame = readFrame();
            if (!frame) return false;
            if (!helloReceived_) {
                helloReceived_ = true;
                apply(machine_.receiveHelloFrame(*frame));
            } else {
                apply(machine_.receiveFrame(*frame, 0));
            }
        }
        return session_.has_value();
    }

    void send(ByteView plaintext) { writeFrame(*session_->channel.seal(plaintext)); }
    void sendControl(const ControlMessage& message) { send(*ControlCodec::encode(message)); }
    void sendCapabilities(std::uint16_t raw) { send(Bytes{ControlCodec::version, 1, std::uint8_t(raw >> 8), std::uint8_t(raw)}); }

    std::optional<Bytes> readRecord() {
        std::optional<Bytes> frame;
        if (!early_.empty()) {
            frame = std::move(early_.front());
            early_.pop_front();
        } else {
            frame = readFrame();
        }
        if (!frame) return std::nullopt;
        auto plaintext = session_->channel.open(*frame);
        if (!plaintext) return std::nullopt;
        return *plaintext;
    }
    std::optional<ControlMessage> readControl() {
        auto record = readRecord();
        if (!record) return std::nullopt;
        auto message = ControlCodec::decode(*record);
        if (!message) return std::nullopt;
        return *message;
    }
    // Reads the next control message of the given case, skipping others; nothing on close.
    std::optional<ControlMessage> readControl(ControlMessage::Case wanted) {
        while (auto message = readControl()) {
            if (message->kind() == wanted) return message;
        }
        return std::nullopt;
    }

    // True when the driver has closed the connection (end of stream or reset), skipping
    // whatever it still sent before.
    bool seesClose() {
        while (readFrame()) {
        }
        return lastError_ == asio::error::eof || lastError_ == asio::error::connection_reset;
    }

    bool isOpen() const { return socket_.is_open(); }

    void close() {
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    const AuthenticatedSession& session() const { return *session_; }
    SessionID sessionID() const { return *SessionID::make(session_->sessionID); }

private:
    void apply(std::vector<HandshakeEffect> effects) {
        namespace E = handshakeeffect;
        for (auto& effect : effects) {
            if (auto* hello = std::get_if<E::SendHello>(&effect)) writeFrame(hello->bytes);
            if (auto* finished = std::get_if<E::SendFinished>(&effect)) writeFrame(finished->record);
            if (auto* required = std::get_if<E::CredentialRequired>(&effect)) {
                std::optional<std::expected<CredentialMaterial, LinkFailure>> answer;
                store_->prepareCredential(required->request, [&](auto a) { answer.emplace(std::move(a)); });
                apply(machine_.provideCredential(std::move(*answer), required->request.requestID));
            }
            if (auto* commit = std::get_if<E::PeerCommitRequired>(&effect)) {
                bool ok = false;
                store_->commit(commit->commit, [&](bool b) { ok = b; });
                apply(machine_.peerCommitCompleted(ok));
            }
            if (auto* up = std::get_if<E::LinkUp>(&effect)) {
                for (auto& early : up->session.bufferedAppFrames) early_.push_back(early.frame);
                session_.emplace(std::move(up->session));
            }
            if (auto* close = std::get_if<E::Close>(&effect)) failure_ = close->failure;
        }
    }

    tcp::socket socket_;
    HandshakeMachine machine_;
    std::shared_ptr<FakeCredentialStore> store_;
    std::optional<AuthenticatedSession> session_;
    std::optional<LinkFailure> failure_;
    std::deque<Bytes> early_;  // records that came before the own commit finished
    bool started_ = false;
    bool helloReceived_ = false;
    std::error_code lastError_;
};

}  // namespace veltrin::testing
