// What a paired computer sends once the handshake is done: records sealed with the session's
// key reach the host's session driver, which decodes them and dispatches capabilities, the
// motion lane's offer, ready and health, gaze and pings, and every other control message
// through the endpoint's delivery. A buggy or compromised peer must never crash it, and the
// connection ends exactly once. One loopback connection and one handshake per input.
//
// The input is records, each a 16-bit big-endian length and that many plaintext bytes; 32
// bytes of 0x5a in one stand for the session's identifier, which no input can know beforehand.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <optional>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "PeerLink/ControlCodec.hpp"
#include "PeerLink/LinkEndpointSubmissions.hpp"
#include "PeerLink/V2Handshaker.hpp"
#include "Toolkit/SerialQueue.hpp"

using namespace veltrin;
using asio::ip::tcp;

namespace {

const Bytes psk(32, 0x5c);
const CredentialOffer offer = CredentialOffer::stored(CredentialOffer::credentialTag(psk));
const PeerID hostID = *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555");
const PeerID satelliteID = *PeerID::fromUuidString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
constexpr std::uint8_t sessionPlaceholder = 0x5a;

// Both ends hold the same key and accept every commit.
class SharedKey final : public HandshakeCredentialProvider, public PeerCommitStore {
public:
    void prepareCredential(const CredentialRequest&, HandshakeCredentialProvider::Completion completion) override {
        completion(CredentialMaterial{SecretBytes(psk), "fuzz"});
    }
    void commit(const AuthenticatedPeerCommit&, PeerCommitStore::Completion completion) override { completion(true); }
};

// The satellite's end, played on the fuzzer's thread with a blocking socket.
class Satellite {
public:
    explicit Satellite(tcp::socket socket)
        : socket_(std::move(socket)),
          machine_(PeerRole::satellite, satelliteID, {offer}, Bytes(HelloV2::nonceSize, 3), hostID) {
        timeval timeout{5, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    bool handshake() {
        apply(machine_.start());
        bool helloReceived = false;
        while (!session_ && !failed_) {
            auto frame = readFrame();
            if (!frame) return false;
            apply(helloReceived ? machine_.receiveFrame(*frame, 0) : machine_.receiveHelloFrame(*frame));
            helloReceived = true;
        }
        if (!session_) return false;
        // The host's first record (its capabilities) shows it has promoted the session, so
        // what follows reaches the dispatch, not the handshake's buffer.
        if (session_->bufferedAppFrames.empty()) {
            auto first = readFrame();
            if (!first || !session_->channel.open(*first)) return false;
        }
        return true;
    }

    void send(Bytes plaintext) {
        const auto& id = session_->sessionID;
        if (id.size() == 32) {
            const std::array<std::uint8_t, 32> placeholder = [] {
                std::array<std::uint8_t, 32> p{};
                p.fill(sessionPlaceholder);
                return p;
            }();
            for (auto at = plaintext.begin();
                 (at = std::search(at, plaintext.end(), placeholder.begin(), placeholder.end())) != plaintext.end();
                 at += 32)
                std::copy(id.begin(), id.end(), at);
        }
        auto record = session_->channel.seal(plaintext);
        if (!record) std::abort();
        writeFrame(*record);
    }

    // Ends the stream; closing with the host's records unread would reset the connection
    // and could drop records the host has not read yet.
    void finish() {
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }

private:
    void writeFrame(ByteView body) {
        ByteWriter writer(body.size() + 4);
        writer.u32(static_cast<std::uint32_t>(body.size()));
        writer.raw(body);
        std::error_code ignored;  // the host may have closed already
        asio::write(socket_, asio::buffer(writer.bytes()), ignored);
    }

    std::optional<Bytes> readFrame() {
        std::array<std::uint8_t, 4> header{};
        std::error_code error;
        asio::read(socket_, asio::buffer(header), error);
        if (error) return std::nullopt;
        ByteReader reader(header);
        Bytes body(*reader.u32());
        asio::read(socket_, asio::buffer(body), error);
        if (error) return std::nullopt;
        return body;
    }

    void apply(std::vector<HandshakeEffect> effects) {
        namespace E = handshakeeffect;
        for (auto& effect : effects) {
            if (auto* hello = std::get_if<E::SendHello>(&effect)) writeFrame(hello->bytes);
            if (auto* finished = std::get_if<E::SendFinished>(&effect)) writeFrame(finished->record);
            if (auto* required = std::get_if<E::CredentialRequired>(&effect)) {
                apply(machine_.provideCredential(CredentialMaterial{SecretBytes(psk), "fuzz"},
                                                 required->request.requestID));
            }
            if (std::get_if<E::PeerCommitRequired>(&effect)) apply(machine_.peerCommitCompleted(true));
            if (auto* up = std::get_if<E::LinkUp>(&effect)) session_.emplace(std::move(up->session));
            if (std::get_if<E::Close>(&effect)) failed_ = true;
        }
    }

    tcp::socket socket_;
    HandshakeMachine machine_;
    std::optional<AuthenticatedSession> session_;
    bool failed_ = false;
};

struct Rig {
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("fuzz.link");
    asio::io_context local;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::shared_ptr<SharedKey> key = std::make_shared<SharedKey>();

    Rig() {
        queue->sync([this] {
            acceptor = std::make_unique<tcp::acceptor>(queue->context(),
                                                       tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        });
    }
};

// Touches every field a handler would read, so a bad value shows under the sanitizers.
void consume(const ControlMessage& message) {
    (void)message.description();
    (void)message.sessionID();
    if (!ControlCodec::encode(message)) std::abort();  // what decoded encodes again
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    tcp::socket client(rig.local);
    client.connect(rig.acceptor->local_endpoint());
    client.set_option(tcp::no_delay(true));  // small frames without a delayed acknowledgement's wait

    auto ended = std::make_shared<std::promise<void>>();
    auto closes = std::make_shared<int>(0);
    std::shared_ptr<V2Handshaker> driver;
    rig.queue->sync([&] {
        tcp::socket server(rig.queue->context());
        rig.acceptor->accept(server);
        server.set_option(tcp::no_delay(true));
        HandshakeMachine machine(PeerRole::host, hostID, {offer}, Bytes(HelloV2::nonceSize, 7), std::nullopt);
        driver = V2Handshaker::make(FrameConnection::accepted(std::move(server)), std::move(machine), 1, 2.0, rig.queue,
                                    [] { return 0.0; }, rig.key, rig.key, LinkCapabilities::supportedMask,
                                    std::make_shared<HandshakeAttemptTicket>());
        driver->isCurrent = [] { return true; };
        driver->onClose = [ended, closes](LinkFailure) {
            if (++*closes > 1) std::abort();
            ended->set_value();
        };
        driver->onAppPayload = [](const Bytes& payload, double) {
            if (payload.empty()) std::abort();
        };
        driver->onControlPayload = [](const ControlMessage& message, double arrivalAtMs) {
            LinkEndpointSubmissions::deliverControl(
                message, arrivalAtMs, [](const ControlMessage& control, double) { consume(control); },
                [](const ReliableInputControl& item, double) { consume(ControlMessage::reliableInput(item)); });
        };
        driver->onMotionLaneStatus = [](const MotionLaneStatus&, double) {};
        driver->onMotionSnapshot = [](const ReceivedMotionSnapshot&, double) {};
        driver->start();
    });

    Satellite satellite(std::move(client));
    if (!satellite.handshake()) std::abort();  // the same key on both ends always links
    ByteView rest(data, size);
    while (rest.size() >= 2) {
        const std::size_t length = std::min<std::size_t>((std::size_t(rest[0]) << 8) | rest[1], rest.size() - 2);
        satellite.send(Bytes(rest.begin() + 2, rest.begin() + 2 + static_cast<std::ptrdiff_t>(length)));
        rest = rest.subspan(2 + length);
    }
    satellite.finish();
    // The end of the stream ends the session if nothing in it did.
    if (ended->get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready) std::abort();
    rig.queue->sync([&] {
        driver->teardown();
        driver.reset();
    });
    return 0;
}
